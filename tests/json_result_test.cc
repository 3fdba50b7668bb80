// The --json objects of text that the end-to-end tests cannot reach through
// a command of today: a command without a form of its own, and a path that
// holds the separator of its own line.

#include <gtest/gtest.h>

#include <string>

#include "app/json_output.h"

namespace talvorn {
namespace {

TEST(JsonResultTest, ObjectsOfUnusualText) {
  struct Case {
    const char* name;
    const char* command;
    std::string text;
    std::string object;
  };
  const Case cases[] = {
      {"a command without a form: each line, its words typed as the wallet's own", "later_command",
       "accepted amount=7 to=00 sealed=1\nstate=pending",
       R"({"lines":[{"fields":{"amount":7,"to":"00","sealed":true},"raw":"accepted amount=7 to=00 sealed=1"},)"
       R"({"fields":{"state":"pending"},"raw":"state=pending"}]})"},
      {"a path with = and a line break is the rest of the text", "exportwatchonly",
       "network=mainnet next_nonce=3 watch_only=1\nwatch_only_file=a=b\nc",
       R"({"network":"mainnet","next_nonce":3,"watch_only":true,"watch_only_file":"a=b\nc"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedArgs args;
    args.command = c.command;
    EXPECT_EQ(json_result(args, c.text), c.object);
  }
}

}  // namespace
}  // namespace talvorn
