// Reading key=value words out of a node's reply line.

#include <gtest/gtest.h>

#include "rpc/parse_kv.h"

namespace talvorn {
namespace {

// Feeds whole reply lines to parse_kv and compares the complete map, so a surplus or missing key
// fails too. Words without an equals sign vanish, a later duplicate wins, and x= keeps its key
// with an empty value.
TEST(ParseKvTest, SplitsWordsAtTheFirstEquals) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* line;
    Map out;
  } cases[] = {
      {"ok sign_hash=ab=cd x=", {{"sign_hash", "ab=cd"}, {"x", ""}}},
      {"  a=1 \t\t b=2   ", {{"a", "1"}, {"b", "2"}}},
      {"a=1 a=2", {{"a", "2"}}},
      {"ok error words only", {}},
      {"", {}},
      {"   ", {}},
      {"a=1\rb=2\x0b"
       "c=3\x0c"
       "d=4",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_kv(c.line), c.out);
  }
}

}  // namespace
}  // namespace talvorn
