// Secret text is wiped wherever it can outlive its holder.

#include <gtest/gtest.h>

#include <string_view>

#include "common/secret.h"

namespace talvorn {
namespace {

// Short text sits in the string object itself, which the locked allocator
// never sees: the holder must wipe it before it goes.
TEST(SecretTest, TextInsideTheObjectIsWipedBeforeItIsFreed) {
  SecretText short_text("k3y");
  wipe_before_free(short_text);
  EXPECT_EQ(std::string_view(short_text.data(), 3), std::string_view("\0\0\0", 3));
}

// Text in a locked buffer is left to the allocator, which wipes it as it
// frees it; wiping it here as well would only pay twice.
TEST(SecretTest, TextInALockedBufferIsLeftToTheAllocator) {
  SecretText long_text(64, 'k');
  wipe_before_free(long_text);
  EXPECT_EQ(long_text, std::string(64, 'k'));
}

}  // namespace
}  // namespace talvorn
