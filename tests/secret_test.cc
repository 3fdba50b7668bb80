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

// Text built up to its capacity stays in its first buffer: no locked
// mapping is made, and none left behind to wipe, on the way.
TEST(SecretTest, WithCapacityBuildsTheTextInOneBuffer) {
  SecretString text = SecretString::with_capacity(15000);
  const char* first = text.str().data();
  for (int i = 0; i < 1500; ++i) text.str() += "0123456789";
  EXPECT_EQ(text.str().data(), first);
  EXPECT_EQ(text.str().size(), 15000u);
}

}  // namespace
}  // namespace talvorn
