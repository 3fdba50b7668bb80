// The --json objects of results that the end-to-end tests cannot reach
// through a command of today: a path that holds the separator of its own
// line, and a payment line read back by the documented typing rule.

#include <gtest/gtest.h>

#include <string>

#include "app/command_result.h"
#include "app/json_output.h"

namespace talvorn {
namespace {

TEST(JsonResultTest, ObjectsOfUnusualText) {
  struct Case {
    const char* name;
    CommandResult result;
    std::string object;
  };
  const Case cases[] = {
      {"a path with = and a line break is the rest of the text",
       CommandResult::fields_and_file({Field::of_text("network", "mainnet"), Field::of_integer("next_nonce", 3),
                                       Field::of_flag("watch_only", true)},
                                      "watch_only_file", "a=b\nc"),
       R"({"network":"mainnet","next_nonce":3,"watch_only":true,"watch_only_file":"a=b\nc"})"},
      {"a line read back: its words typed as the wallet's own, by their key",
       CommandResult::payments({PaymentLine::of_text("t0 accepted amount=7 to=00 sealed=1 nonce=007 fee=- reply")}),
       R"({"payments":[{"time":"t0","state":"accepted","amount":7,"to":"00","sealed":true,"nonce":"007","fee":"-"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_result(c.result), c.object);
  }
}

}  // namespace
}  // namespace talvorn
