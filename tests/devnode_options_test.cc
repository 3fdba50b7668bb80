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

// Feeds literal argument lists to parse_options and compares the resulting NodeOptions, or the
// text of the UsageError, with exact expectations. parse() wraps a map in the lookup callback that
// parse_options takes, so a case states its whole environment itself. A name missing from the map
// yields nullopt, which is distinct from a variable set to an empty string. The tests share no
// state and can run in any order.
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
  // Absent rather than empty: an empty --state value is refused, so it cannot stand for "no state
  // file".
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
  // Mixes the separate and the "=" form, and gives each option a value other than its default, so
  // an option that was parsed but not stored would show up.
  const NodeOptions o =
      parse({"--host", "::1", "--port=0", "--token", "t0k", "--state", "dir/chain.state", "--liboqs=/opt/liboqs.so",
             "--block-time", "1.5", "--min-fee", "0", "--reward=7", "--idle-timeout", "0.25", "--quiet", "-h"});
  EXPECT_EQ(o.host, "::1");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.token, "t0k");
  EXPECT_EQ(o.state_path.value_or(""), "dir/chain.state");
  EXPECT_EQ(o.liboqs.value_or(""), "/opt/liboqs.so");
  // Seconds become whole milliseconds: "1.5" gives 1500 and "0.25" below gives 250.
  EXPECT_EQ(o.block_time.count(), 1500);
  EXPECT_EQ(o.min_fee, 0);
  EXPECT_EQ(o.reward, 7);
  EXPECT_EQ(o.idle_timeout.count(), 250);
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.help);
}

TEST(DevnodeOptions, TokenFromTheEnvironment) {
  // Blanks around the variable's value are trimmed; a blank inside it is an error, as Refusals
  // shows.
  EXPECT_EQ(parse({}, {{"TALVORN_RPC_TOKEN", "  envtok\n"}}).token, "envtok");
  EXPECT_EQ(parse({"--token", "cli"}, {{"TALVORN_RPC_TOKEN", "envtok"}}).token, "cli");
  // The option's presence decides, not its content: an explicit empty token still overrides the
  // environment.
  EXPECT_EQ(parse({"--token", ""}, {{"TALVORN_RPC_TOKEN", "envtok"}}).token, "");
  EXPECT_EQ(parse({"--host", "localhost"}).host, "localhost");
}

// The wallet's prefix rule: a unique prefix names its option.
TEST(DevnodeOptions, UniquePrefixes) {
  // "--po" fits only --port. "--ho" is the shortest form for --host, since "--h" also fits --help
  // and is refused as ambiguous.
  EXPECT_EQ(parse({"--po", "1"}).port, 1);
  EXPECT_EQ(parse({"--ho=::1"}).host, "::1");
  EXPECT_TRUE(parse({"--q"}).quiet);
}

TEST(DevnodeOptions, Refusals) {
  struct Case {
    Args args;
    Env env;
    std::string error;
  };
  // A value starting with "-" is still taken as the option's argument, so "--port -1" fails on its
  // range and not as an unknown option. Zero is refused for --idle-timeout, whose minimum is
  // 0.001, but accepted for --block-time.
  const Case cases[] = {
      {{"--host", "0.0.0.0"},
       {},
       "argument --host: invalid choice: '0.0.0.0' (choose from '127.0.0.1', '::1', 'localhost')"},
      {{"--host=127.0.0.2"},
       {},
       "argument --host: invalid choice: '127.0.0.2' (choose from '127.0.0.1', '::1', 'localhost')"},
      {{"--host", "LOCALHOST"},
       {},
       "argument --host: invalid choice: 'LOCALHOST' (choose from '127.0.0.1', '::1', 'localhost')"},
      {{"--port", "65536"}, {}, "argument --port: 65536 is out of range 0..65535"},
      {{"--port", "-1"}, {}, "argument --port: -1 is out of range 0..65535"},
      {{"--port", "80x"}, {}, "argument --port: invalid 64-bit integer value: '80x'"},
      {{"--min-fee", "-1"}, {}, "argument --min-fee: -1 is out of range 0..9223372036854775807"},
      {{"--reward", "1e3"}, {}, "argument --reward: invalid 64-bit integer value: '1e3'"},
      {{"--idle-timeout", "0"},
       {},
       "argument --idle-timeout: invalid seconds value: '0' (0.001 to 1000000, at most three decimals)"},
      {{"--block-time", "1.2345"},
       {},
       "argument --block-time: invalid seconds value: '1.2345' (0 to 1000000, at most three decimals)"},
      {{"--block-time", "1."},
       {},
       "argument --block-time: invalid seconds value: '1.' (0 to 1000000, at most three decimals)"},
      {{"--block-time", "-1"},
       {},
       "argument --block-time: invalid seconds value: '-1' (0 to 1000000, at most three decimals)"},
      {{"--block-time", "1000001"},
       {},
       "argument --block-time: invalid seconds value: '1000001' (0 to 1000000, at most three decimals)"},
      {{"--token", "two words"}, {}, "the access token must not contain blanks"},
      {{}, {{"TALVORN_RPC_TOKEN", "two words"}}, "the access token must not contain blanks"},
      {{"--state", ""}, {}, "argument --state: expected a file name"},
      {{"--port"}, {}, "argument --port: expected one argument"},
      {{"--quiet=yes"}, {}, "argument --quiet: ignored explicit argument 'yes'"},
      {{"--verbose"}, {}, "unrecognized arguments: --verbose"},
      {{"--h", "x"}, {}, "ambiguous option: --h could match --help, --host"},
      {{"8546"}, {}, "unrecognized arguments: 8546"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      parse(c.args, c.env);
      // Without this, a wrongly accepted command line would pass unnoticed, since the only
      // comparison sits in the catch block.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace talvorn::devnode
