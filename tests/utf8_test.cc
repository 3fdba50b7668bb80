// Decoding the node's reply: invalid UTF-8 becomes U+FFFD, one per maximal
// invalid subsequence, and the reply ends at the first line break.

#include <gtest/gtest.h>

#include "common/hex.h"
#include "rpc/utf8.h"

namespace talvorn {
namespace {

std::string from_hex(std::string_view hex) {
  const std::vector<std::uint8_t> bytes = hex_decode(hex);
  return std::string(bytes.begin(), bytes.end());
}

std::string to_hex(std::string_view text) {
  return hex_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(Utf8Test, ReplacesEachMaximalInvalidSubsequence) {
  // Every expected value is Python's answer:
  //   python3 -c 'print(bytes.fromhex(IN).decode("utf-8", "replace").encode().hex())'
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"e28278", "efbfbd78"},                              // truncated 3-byte, then "x"
      {"e282", "efbfbd"},                                  // truncated at the end
      {"f09f98", "efbfbd"},                                // truncated 4-byte
      {"f08080", "efbfbdefbfbdefbfbd"},                    // overlong 4-byte lead
      {"e08080", "efbfbdefbfbdefbfbd"},                    // overlong 3-byte lead
      {"c0af", "efbfbdefbfbd"},                            // overlong "/"
      {"c1bf", "efbfbdefbfbd"},                            // overlong
      {"eda080", "efbfbdefbfbdefbfbd"},                    // surrogate
      {"f4908080", "efbfbdefbfbdefbfbdefbfbd"},            // above U+10FFFF
      {"f58080", "efbfbdefbfbdefbfbd"},                    // lead byte never valid
      {"f888808080", "efbfbdefbfbdefbfbdefbfbdefbfbd"},    // five-byte form
      {"f18080c0", "efbfbdefbfbd"},                        // bad last continuation
      {"ff", "efbfbd"},                                    // never valid
      {"c2", "efbfbd"},                                    // lone lead
      {"618062", "61efbfbd62"},                            // lone continuation
      {"f09f9880", "f09f9880"},                            // emoji
      {"f48fbfbf", "f48fbfbf"},                            // U+10FFFF
      {"ed9fbf", "ed9fbf"},                                // U+D7FF, just below the surrogates
      {"e0a080", "e0a080"},                                // U+0800, smallest 3-byte
      {"ee8080", "ee8080"},                                // U+E000, just above the surrogates
      {"c2a9", "c2a9"},                                    // U+00A9
      {"efbfbd", "efbfbd"},                                // U+FFFD itself
      {"00", "00"},                                        // NUL is valid
      {"6f6bc2a9787ae2827879", "6f6bc2a9787aefbfbd7879"},  // ASCII runs between the others
      {"6162e282", "6162efbfbd"},                          // truncated after a run of ASCII
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_hex(utf8_replace_invalid(from_hex(c.in))), c.out);
  }
  EXPECT_EQ(utf8_replace_invalid(""), "");
}

TEST(Utf8Test, FirstLineEndsAtLfCrOrCrLf) {
  struct Case {
    const char* name;
    std::string_view in, out;
  } cases[] = {
      {"LF", "ab\ncd", "ab"},     {"CR", "ab\rcd", "ab"}, {"CR LF", "ab\r\ncd", "ab"},  {"LF CR", "ab\n\rcd", "ab"},
      {"no break", "abc", "abc"}, {"empty", "", ""},      {"break first", "\nabc", ""}, {"only CR", "\r", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_line(c.in), c.out);
  }
}

}  // namespace
}  // namespace talvorn
