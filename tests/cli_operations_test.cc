// The command line, through the real binary: what each sub-command prints,
// sends and refuses, and that the program answers as its main does in
// process (cli_test.cc runs the help and usage tables that way).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/cli_runner.h"
#include "support/in_process_main.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn {
namespace {

using test_support::Env;
using test_support::lines_of;
using test_support::RunResult;
using test_support::ScriptedNode;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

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
  // Long enough that no other output holds it by chance, and from the secret
  // part: the key begins with public parts of the pair.
  const std::string piece = test_support::pattern_private_key().substr(256, 32);
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr(piece)));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr(piece)));
}

// Each run in a directory of its own, where nothing else has been.
RunResult run_fresh(const std::vector<std::string>& argv) {
  TempDir dir;
  return test_support::run_wallet(argv, {}, dir.path());
}

// The binary is main over the process's arguments and streams: its help,
// version and usage error are those that the in-process tables check.
// TALVORN_WALLET names the wallet wherever the command runs; --wallet wins,
// and an empty value leaves the default under the working directory.
TEST(CliBinaryTest, TalvornWalletSetsTheDefaultWallet) {
  TempDir dir;
  const std::string a = dir / "a.wallet", b = dir / "b.wallet";
  test_support::write_file(a, test_support::pattern_wallet_text(3));
  struct Case {
    const char* name;
    Env env;
    std::vector<std::string> args;
    std::string out_has;
    std::string err_has;
  } cases[] = {
      {"from the variable", {{"TALVORN_WALLET", a}}, {"show"}, " next_nonce=3 ", ""},
      {"--wallet wins", {{"TALVORN_WALLET", a}}, {"--wallet", b, "show"}, "", "wallet file not found: " + b},
      {"empty is unset", {{"TALVORN_WALLET", ""}}, {"show"}, "", "wallet file not found: data/talvorn.wallet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = test_support::run_wallet(c.args, c.env, dir.path());
    EXPECT_THAT(r.out, HasSubstr(c.out_has)) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err_has));
  }
}

TEST(CliBinaryTest, AnswersAsItsMainDoes) {
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"--help"}, {"--version"}, {"send", "-h"}, {"frobnicate"}, {"--rpc-port", "70000", "show"}}) {
    SCOPED_TRACE(describe(argv));
    const RunResult binary = run_fresh(argv);
    const RunResult in_process = test_support::run_wallet_main(argv);
    EXPECT_EQ(binary.status, in_process.status);
    EXPECT_EQ(binary.out, in_process.out);
    EXPECT_EQ(binary.err, in_process.err);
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
      {"{closed}", std::to_string(test_support::closed_loopback_port())},
      {"{addr}", test_support::PATTERN_ADDRESS},
      {"{pub}", test_support::pattern_public_key()},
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
      test_support::write_file(path, test_support::pattern_wallet_text());
    }

    const RunResult r = test_support::run_wallet(argv, c.env, dir.path());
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
