// The command line, through the real binary: usage errors, help, and what
// each sub-command prints, sends and refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/talvorn_wallet.h"
#include "support/cli_runner.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn {
namespace {

using testing::Env;
using ::testing::HasSubstr;
using testing::lines_of;
using testing::RunResult;
using testing::ScriptedNode;
using ::testing::StartsWith;
using testing::TempDir;

const char* const COMMANDS[] = {"createwallet", "show", "getinfo", "balance", "fee", "send", "mine"};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string describe(const std::vector<std::string>& argv) {
  std::string out = "talvorn-wallet";
  for (const std::string& arg : argv) out += " '" + arg + "'";
  return out;
}

void expect_no_private_key(const RunResult& r) {
  // Long enough that no other output holds it by chance.
  const std::string piece = testing::pattern_private_key().substr(0, 32);
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr(piece)));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr(piece)));
}

// Each run in a directory of its own, where nothing else has been.
RunResult run_fresh(const std::vector<std::string>& argv) {
  TempDir dir;
  return testing::run_wallet(argv, {}, dir.path());
}

TEST(CliTest, HelpAndVersionGoToStdout) {
  struct Case {
    std::vector<std::string> argv;
    std::string starts;
  } cases[] = {
      {{"-h"}, "usage: talvorn-wallet [-h]"},
      {{"--help"}, "usage: talvorn-wallet [-h]"},
      {{"--wallet", "w", "show", "-h"}, "usage: talvorn-wallet show [-h]"},
      {{"send", "--help", "X"}, "usage: talvorn-wallet send [-h]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.argv));
    const RunResult r = run_fresh(c.argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith(c.starts));
    EXPECT_EQ(r.err, "");
  }
  const RunResult top = run_fresh({"--help"});
  for (const char* command : COMMANDS) {
    EXPECT_THAT(top.out, HasSubstr(std::string("\n    ") + command + " ")) << command;
    for (const char* flag : {"-h", "--help"}) {
      SCOPED_TRACE(std::string(command) + " " + flag);
      const RunResult r = run_fresh({command, flag});
      EXPECT_EQ(r.status, 0);
      EXPECT_THAT(r.out, StartsWith(std::string("usage: talvorn-wallet ") + command + " [-h]"));
      EXPECT_EQ(r.err, "");
    }
  }
  // Every global option says in one line what it is for.
  for (const OptionDef& option : build_parser().options) EXPECT_FALSE(option.help.empty()) << option.name;
  const RunResult version = run_fresh({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "talvorn-wallet 0.1.0\n");
  EXPECT_EQ(version.err, "");
}

TEST(CliTest, UsageErrorsShowTheUsageAndOneErrorLine) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> error_has;  // all on the error line
  } cases[] = {
      {{}, {"command"}},
      {{"--wallet", "w"}, {"command"}},
      {{"frobnicate"}, {"frobnicate"}},
      {{"--bogus", "show"}, {"--bogus"}},
      {{"-x", "show"}, {"-x"}},
      {{"show", "extra"}, {"extra"}},
      {{"send", "ADDR"}, {"amount"}},
      {{"--wallet"}, {"--wallet"}},
      {{"send", "ADDR", "5", "--fee"}, {"--fee"}},
      {{"--rpc-port", "abc", "show"}, {"--rpc-port", "abc"}},
      {{"send", "ADDR", "5", "--fee", "1.5"}, {"--fee", "1.5"}},
      {{"send", "ADDR", "9223372036854775808"}, {"amount", "9223372036854775808"}},
      {{"send", "ADDR", "-9223372036854775809"}, {"amount", "-9223372036854775809"}},
      {{"--rpc-port", "70000", "show"}, {"--rpc-port", "70000", "range", "65535"}},
      {{"--rpc-port", "65536", "show"}, {"--rpc-port", "65536", "range", "65535"}},
      {{"--rpc-port", "-1", "show"}, {"--rpc-port", "-1", "range", "0"}},
      {{"--rpc", "1", "show"}, {"ambiguous", "--rpc"}},
      {{"show", "--rpc-host", "127.0.0.1"}, {"--rpc-host"}},
      {{"getinfo", "--wallet", "w"}, {"--wallet"}},
      {{"show", "--pub=1"}, {"--pub"}},
      {{"show", "--version"}, {"--version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.argv));
    const RunResult r = run_fresh(c.argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("usage: talvorn-wallet"));
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("error:") != std::string::npos; }),
              1);
    EXPECT_THAT(lines.back(), StartsWith("talvorn-wallet"));
    EXPECT_THAT(lines.back(), HasSubstr(": error: "));
    for (const std::string& part : c.error_has) EXPECT_THAT(lines.back(), HasSubstr(part));
  }
}

// One run against a scripted node. In every text, {port} is the node's port,
// {closed} a port with no listener, {addr} and {pub} the pattern wallet's
// address and public key.
struct OperationCase {
  const char* name;
  std::vector<std::string> argv;
  Env env;
  const char* wallet;  // where the pattern wallet is put, or nullptr
  std::vector<std::string> node_replies;
  int status;
  std::string out;
  std::string err;  // exact, or with status 1 and err_exact false, within the one error line
  bool err_exact;
  std::vector<std::string> received;
};

TEST(CliTest, OperationsPrintSendAndRefuse) {
  const std::string view =
      "network=mainnet algorithm=ml-dsa-87 address={addr} next_nonce=1 pub_bytes=2592 priv_printed=0";
  const std::string not_found = "error: wallet file not found: data/talvorn.wallet\n";
  const char* DEFAULT = "data/talvorn.wallet";
  const Env token_abc{{"TALVORN_RPC_TOKEN", "abc"}};
  // A row per case reads better than a field per line.
  // clang-format off
  const OperationCase cases[] = {
      {"non-loopback host refused before the wallet file",
       {"--rpc-host", "192.168.1.10", "--wallet", "missing.wallet", "show"}, {}, nullptr, {}, 1, "",
       "error: wallet client refuses non-loopback RPC hosts\n", true, {}},
      {"node's error line is the answer", {"--rpc-port", "{port}", "getinfo"}, {}, nullptr, {"error: busy\n"}, 0,
       "error: busy\n", "", true, {"getinfo\n"}},
      {"fee without a wallet", {"--rpc-port", "{port}", "fee"}, {}, nullptr, {"ok recommended_min_fee=3\n"}, 0,
       "ok recommended_min_fee=3\n", "", true, {"fee_info\n"}},
      {"show without a wallet", {"--rpc-port", "{port}", "show"}, {}, nullptr, {}, 1, "", not_found, true, {}},
      {"balance without a wallet", {"--rpc-port", "{port}", "balance"}, {}, nullptr, {}, 1, "", not_found, true, {}},
      {"mine without a wallet", {"--rpc-port", "{port}", "mine"}, {}, nullptr, {}, 1, "", not_found, true, {}},
      {"connection refused", {"--rpc-port", "{closed}", "getinfo"}, {}, nullptr, {}, 1, "", ::strerror(ECONNREFUSED),
       false, {}},
      {"show", {"show"}, {}, DEFAULT, {}, 0, view + "\n", "", true, {}},
      {"show --pub", {"show", "--pub"}, {}, DEFAULT, {}, 0, view + " pub={pub}\n", "", true, {}},
      {"balance", {"--rpc-port", "{port}", "balance"}, {}, DEFAULT, {"ok balance=5\n"}, 0, "ok balance=5\n", "",
       true, {"getbalance {addr}\n"}},
      {"mine", {"--rpc-port", "{port}", "mine"}, {}, DEFAULT, {"ok mined height=2\n"}, 0, "ok mined height=2\n",
       "", true, {"mine {addr}\n"}},
      {"token from the environment", {"--rpc-port", "{port}", "getinfo"}, token_abc, nullptr, {"ok\n"}, 0, "ok\n",
       "", true, {"abc getinfo\n"}},
      {"token option over the environment", {"--rpc-token", "xyz", "--rpc-port", "{port}", "getinfo"}, token_abc,
       nullptr, {"ok\n"}, 0, "ok\n", "", true, {"xyz getinfo\n"}},
      {"empty token option clears the environment's", {"--rpc-token", "", "--rpc-port", "{port}", "getinfo"},
       token_abc, nullptr, {"ok\n"}, 0, "ok\n", "", true, {"getinfo\n"}},
      {"empty token option with =", {"--rpc-token=", "--rpc-port={port}", "getinfo"}, token_abc, nullptr, {"ok\n"},
       0, "ok\n", "", true, {"getinfo\n"}},
      {"--wallet=path", {"--wallet=w/my.wallet", "show"}, {}, "w/my.wallet", {}, 0, view + "\n", "", true, {}},
      {"--wallet path", {"--wallet", "w/my.wallet", "show"}, {}, "w/my.wallet", {}, 0, view + "\n", "", true, {}},
      {"--wal abbreviation", {"--wal", "w/my.wallet", "show"}, {}, "w/my.wallet", {}, 0, view + "\n", "", true, {}},
      {"--rpc-p abbreviation", {"--rpc-p", "{port}", "getinfo"}, {}, nullptr, {"ok\n"}, 0, "ok\n", "", true,
       {"getinfo\n"}},
      {"localhost", {"--rpc-host", "localhost", "--rpc-port", "{port}", "getinfo"}, {}, nullptr, {"ok\n"}, 0,
       "ok\n", "", true, {"getinfo\n"}},
      {"negative amount is a value", {"send", "ADDR", "-5"}, {}, DEFAULT, {}, 1, "",
       "error: amount must be > 0\n", true, {}},
      {"smallest 64-bit amount", {"send", "ADDR", "-9223372036854775808"}, {}, DEFAULT, {}, 1, "",
       "error: amount must be > 0\n", true, {}},
      {"largest 64-bit amount", {"send", "ADDR", "9223372036854775807"}, {}, nullptr, {}, 1, "", not_found, true,
       {}},
      {"negative fee is a value", {"--rpc-port", "{port}", "send", "ADDR", "5", "--fee", "-1"}, {}, DEFAULT, {}, 1,
       "", "error: fee must be >= 0\n", true, {}},
  };
  // clang-format on
  const std::map<std::string, std::string> vars = {
      {"{closed}", std::to_string(testing::closed_loopback_port())},
      {"{addr}", testing::PATTERN_ADDRESS},
      {"{pub}", testing::pattern_public_key()},
  };
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScriptedNode node;
    for (const std::string& reply : c.node_replies) node.reply(reply);
    auto expand = [&](std::string text) {
      text = replace_all(text, "{port}", std::to_string(node.port()));
      for (const auto& [name, value] : vars) text = replace_all(text, name, value);
      return text;
    };
    std::vector<std::string> argv;
    for (const std::string& arg : c.argv) argv.push_back(expand(arg));
    if (c.wallet != nullptr) {
      const std::string path = dir / c.wallet;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      testing::write_file(path, testing::pattern_wallet_text());
    }

    const RunResult r = testing::run_wallet(argv, c.env, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, expand(c.out));
    if (c.err_exact) {
      EXPECT_EQ(r.err, expand(c.err));
    } else {
      EXPECT_THAT(r.err, StartsWith("error: "));
      EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
      EXPECT_THAT(r.err, HasSubstr(expand(c.err)));
    }
    std::vector<std::string> received;
    for (const std::string& line : c.received) received.push_back(expand(line));
    EXPECT_EQ(node.received_all(), received);
    expect_no_private_key(r);
  }
}

}  // namespace
}  // namespace talvorn
