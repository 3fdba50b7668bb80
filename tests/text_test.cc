// The text helpers that guard secrets: the search that every line sent to the
// node goes through before it may hold the key.

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace talvorn {
namespace {

TEST(ContainsIgnoringCaseTest, FindsTheNeedleWhereverItStands) {
  struct Case {
    std::string text, needle;
    bool found;
  } cases[] = {
      {"abc", "abc", true},
      {"xxABCxx", "abc", true},
      {"xxxxabc", "abc", true},
      {"abcxxxx", "abc", true},
      {"aaab", "aab", true},  // a partial match just before the real one
      {"abab", "bab", true},
      {"ab", "abc", false},  // shorter than the needle
      {"abxabyab", "abz", false},
      {"acb", "abc", false},
      {"abc", "", false},
      {"", "", false},
      // Only ASCII letters fold: other bytes must match exactly.
      {"x\xc1y", "x\xe1y", false},
      {"key=DEADbeef;", "deadbeef", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "' '" + c.needle + "'");
    EXPECT_EQ(contains_ignoring_case(c.text, c.needle), c.found);
  }
}

TEST(ContainsIgnoringCaseTest, FindsALongKeyInALongLine) {
  std::string key;
  for (int i = 0; key.size() < 9792; ++i) key += "0123456789abcdef"[(i * 7 + i / 16) % 16];
  const std::string line = "sendtx " + std::string(5000, 'a') + " " + key + " " + std::string(5000, 'f');
  std::string upper = line;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  EXPECT_TRUE(contains_ignoring_case(line, key));
  EXPECT_TRUE(contains_ignoring_case(upper, key));
  std::string changed = line;
  changed[7 + 5000 + 1 + 4896] = changed[7 + 5000 + 1 + 4896] == '0' ? '1' : '0';
  EXPECT_FALSE(contains_ignoring_case(changed, key));
  EXPECT_FALSE(contains_ignoring_case(line.substr(0, line.size() - 5002), key));
}

}  // namespace
}  // namespace talvorn
