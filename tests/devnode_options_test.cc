// The node's command line, with the environment passed in.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devnode/options.h"

namespace talvorn::devnode {
namespace {

using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

NodeOptions parse(const Args& args, const Env& env = {}) {
  return parse_options(args, [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  });
}

TEST(DevnodeOptions, Defaults) {
  const NodeOptions o = parse({});
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 8546);
  EXPECT_EQ(o.token, "");
  EXPECT_FALSE(o.state_path);
  EXPECT_FALSE(o.liboqs);
  EXPECT_EQ(o.block_time.count(), 0);
  EXPECT_EQ(o.min_fee, 10);
  EXPECT_EQ(o.reward, 50000);
  EXPECT_EQ(o.idle_timeout.count(), 2000);
  EXPECT_FALSE(o.quiet);
  EXPECT_FALSE(o.help);
}

TEST(DevnodeOptions, EveryOptionInBothForms) {
  const NodeOptions o =
      parse({"--host", "::1", "--port=0", "--token", "t0k", "--state", "dir/chain.state", "--liboqs=/opt/liboqs.so",
             "--block-time", "1.5", "--min-fee", "0", "--reward=7", "--idle-timeout", "0.25", "--quiet", "-h"});
  EXPECT_EQ(o.host, "::1");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.token, "t0k");
  EXPECT_EQ(o.state_path.value_or(""), "dir/chain.state");
  EXPECT_EQ(o.liboqs.value_or(""), "/opt/liboqs.so");
  EXPECT_EQ(o.block_time.count(), 1500);
  EXPECT_EQ(o.min_fee, 0);
  EXPECT_EQ(o.reward, 7);
  EXPECT_EQ(o.idle_timeout.count(), 250);
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.help);
}

TEST(DevnodeOptions, TokenFromTheEnvironment) {
  EXPECT_EQ(parse({}, {{"TALVORN_RPC_TOKEN", "  envtok\n"}}).token, "envtok");
  EXPECT_EQ(parse({"--token", "cli"}, {{"TALVORN_RPC_TOKEN", "envtok"}}).token, "cli");
  EXPECT_EQ(parse({"--token", ""}, {{"TALVORN_RPC_TOKEN", "envtok"}}).token, "");
  EXPECT_EQ(parse({"--host", "localhost"}).host, "localhost");
}

TEST(DevnodeOptions, Refusals) {
  struct Case {
    Args args;
    Env env;
    std::string error;
  };
  const Case cases[] = {
      {{"--host", "0.0.0.0"},
       {},
       "option --host takes a loopback address (127.0.0.1, ::1 or localhost), not '0.0.0.0'"},
      {{"--host=127.0.0.2"},
       {},
       "option --host takes a loopback address (127.0.0.1, ::1 or localhost), not '127.0.0.2'"},
      {{"--host", "LOCALHOST"},
       {},
       "option --host takes a loopback address (127.0.0.1, ::1 or localhost), not 'LOCALHOST'"},
      {{"--port", "65536"}, {}, "option --port takes an integer from 0 to 65535, not '65536'"},
      {{"--port", "-1"}, {}, "option --port takes an integer from 0 to 65535, not '-1'"},
      {{"--port", "80x"}, {}, "option --port takes an integer from 0 to 65535, not '80x'"},
      {{"--min-fee", "-1"}, {}, "option --min-fee takes an integer from 0 to 9223372036854775807, not '-1'"},
      {{"--reward", "1e3"}, {}, "option --reward takes an integer from 0 to 9223372036854775807, not '1e3'"},
      {{"--idle-timeout", "0"},
       {},
       "option --idle-timeout takes seconds from 0.001 to 1000000 (at most three decimals), not '0'"},
      {{"--block-time", "1.2345"},
       {},
       "option --block-time takes seconds from 0 to 1000000 (at most three decimals), not '1.2345'"},
      {{"--block-time", "1."},
       {},
       "option --block-time takes seconds from 0 to 1000000 (at most three decimals), not '1.'"},
      {{"--block-time", "-1"},
       {},
       "option --block-time takes seconds from 0 to 1000000 (at most three decimals), not '-1'"},
      {{"--block-time", "1000001"},
       {},
       "option --block-time takes seconds from 0 to 1000000 (at most three decimals), not '1000001'"},
      {{"--token", "two words"}, {}, "the access token must not contain blanks"},
      {{}, {{"TALVORN_RPC_TOKEN", "two words"}}, "the access token must not contain blanks"},
      {{"--state", ""}, {}, "option --state takes a file name"},
      {{"--port"}, {}, "option --port needs a value"},
      {{"--quiet=yes"}, {}, "option --quiet takes no value"},
      {{"--verbose"}, {}, "unknown option: --verbose"},
      {{"--po", "1"}, {}, "unknown option: --po"},
      {{"8546"}, {}, "unexpected argument: 8546"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      parse(c.args, c.env);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace talvorn::devnode
