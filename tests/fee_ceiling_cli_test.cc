// The fee ceiling through the real binary and a scripted node: send and
// preparetx against each fee_info reply, with --max-fee, TALVORN_MAX_FEE and
// --fee. A fee above the ceiling is refused before tx_build is sent; a fee
// the user gave is paid as it is; what is not refused goes on as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"

namespace talvorn::test_support {
namespace {

const std::string TO(128, 'e');

std::string refusal(const std::string& fee, const std::string& ceiling = "1000") {
  return "error: the node asks a fee of " + fee + ", above the ceiling of " + ceiling +
         " (--max-fee or TALVORN_MAX_FEE); to pay it on purpose, pass --fee " + fee + "\n";
}

struct Row {
  const char* name;
  std::optional<std::string> fee_info;  // nullopt: the node is not asked
  std::optional<std::int64_t> built;    // the fee on the tx_build line; nullopt: refused before it
  std::string error = "";
  std::vector<std::string> args = {};
  Env env = {};
};

const Row ROWS[] = {
    {"a normal fee", "recommended_min_fee=10 min_fee=10 mempool=0", 10},
    {"the ceiling itself", "recommended_min_fee=1000", 1000},
    {"one above the ceiling", "recommended_min_fee=1001 min_fee=1001", std::nullopt, refusal("1001")},
    {"int64 max", "recommended_min_fee=9223372036854775807", std::nullopt, refusal("9223372036854775807")},
    {"negative", "recommended_min_fee=-5", 0},
    {"not an integer", "recommended_min_fee=1e3", std::nullopt,
     "error: fee_info returned a non-integer recommended_min_fee\n"},
    {"--fee above the ceiling is the user's", std::nullopt, 48800, "", {"--fee", "48800"}},
    {"--fe still means --fee", std::nullopt, 48800, "", {"--fe", "48800"}},
    {"--max-fee raises the ceiling", "recommended_min_fee=48800", 48800, "", {"--max-fee", "48800"}},
    {"--max-fee 0 allows no fee", "recommended_min_fee=1", std::nullopt, refusal("1", "0"), {"--max-fee=0"}},
    {"TALVORN_MAX_FEE lowers the ceiling",
     "recommended_min_fee=10",
     std::nullopt,
     refusal("10", "5"),
     {},
     {{"TALVORN_MAX_FEE", "5"}}},
    {"--max-fee wins over TALVORN_MAX_FEE",
     "recommended_min_fee=10",
     10,
     "",
     {"--max", "10"},
     {{"TALVORN_MAX_FEE", "5"}}},
    {"an empty TALVORN_MAX_FEE is none", "recommended_min_fee=1000", 1000, "", {}, {{"TALVORN_MAX_FEE", ""}}},
};

// Each run has the pattern wallet at nonce 1 in a directory of its own: the
// journal that preparetx keeps would move the next run's nonce.
class FeeCeilingCli : public ::testing::TestWithParam<std::string> {
 protected:
  // The command with TO, an amount of 1200 and args.
  RunResult run(const ScriptedNode& node, const std::vector<std::string>& args, const Env& env = {}) {
    _dir.emplace();
    write_file(*_dir / "w", pattern_wallet_text());
    std::vector<std::string> argv = {
        "--wallet", "w", "--rpc-port", std::to_string(node.port()), "--liboqs", fake_oqs_library(),
        GetParam(), TO,  "1200"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (GetParam() == "preparetx") argv.insert(argv.end(), {"--out", "tx"});
    return run_wallet(argv, env, _dir->path());
  }
  bool sends() const { return GetParam() == "send"; }

  std::optional<TempDir> _dir;
};

// tx_build's line for an amount of 1200 at fee, nonce 1.
std::string tx_build(const std::string& fee) {
  return "tx_build " + std::string(PATTERN_ADDRESS) + " " + pattern_public_key() + " " + TO + " 1200 " + fee + " 1\n";
}

TEST_P(FeeCeilingCli, AFeeAboveTheCeilingIsRefusedBeforeTxBuild) {
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.name);
    ScriptedNode node;
    if (row.fee_info) node.reply(*row.fee_info + "\n");
    node.reply("sign_hash=5eed txid=t1\n").reply("accepted txid=t1 nonce=1\n");
    const RunResult r = run(node, row.args, row.env);

    const std::vector<std::string> lines = node.received_all();
    std::vector<std::string> tx_builds;
    for (const std::string& line : lines) {
      if (line.starts_with("tx_build ")) tx_builds.push_back(line);
    }
    EXPECT_EQ(!lines.empty() && lines.front() == "fee_info\n", row.fee_info.has_value());
    if (!row.built) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, row.error);
      EXPECT_EQ(tx_builds.size(), 0u) << "the node was asked to build";
      EXPECT_EQ(lines.size(), 1u);
      EXPECT_EQ(read_file(*_dir / "w"), pattern_wallet_text());
      EXPECT_NE(::access((*_dir / "tx").c_str(), F_OK), 0) << "a transaction file was written";
      continue;
    }
    const std::string fee = std::to_string(*row.built);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(tx_builds.size(), 1u);
    EXPECT_TRUE(tx_builds[0] == tx_build(fee)) << "tx_build ..." << tx_builds[0].substr(tx_builds[0].rfind(" 1200 "));
    EXPECT_EQ(r.out, sends() ? "accepted txid=t1 nonce=1\n"
                             : "to=" + TO + " amount=1200 fee=" + fee + " nonce=1 sign_hash=5eed\ntx_file=tx\n");
  }
}

// A ceiling that is no fee is a usage error before anything is read or
// sent, also beside a --fee: a bad value is never silently replaced.
TEST_P(FeeCeilingCli, ACeilingThatIsNoFeeIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string error;
  } cases[] = {
      {{"--max-fee", "-1"}, {}, "error: argument --max-fee: -1 is out of range 0..9223372036854775807\n"},
      {{"--max-fee", "ten"}, {}, "error: argument --max-fee: invalid 64-bit integer value: 'ten'\n"},
      {{},
       {{"TALVORN_MAX_FEE", "-1"}},
       "error: TALVORN_MAX_FEE: invalid fee ceiling '-1' (the default of --max-fee: a whole number from 0 to "
       "9223372036854775807)\n"},
      {{"--fee", "5"},
       {{"TALVORN_MAX_FEE", "1e3"}},
       "error: TALVORN_MAX_FEE: invalid fee ceiling '1e3' (the default of --max-fee: a whole number from 0 to "
       "9223372036854775807)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ScriptedNode node;
    const RunResult r = run(node, c.args, c.env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(c.error)) << r.err;
    EXPECT_EQ(node.connections(), 0u);
  }
  // A command that takes no --max-fee does not read the variable.
  ScriptedNode node;
  node.reply("recommended_min_fee=10\n");
  const TempDir dir;
  const RunResult fee =
      run_wallet({"--rpc-port", std::to_string(node.port()), "fee"}, {{"TALVORN_MAX_FEE", "x"}}, dir.path());
  EXPECT_EQ(fee.status, 0) << fee.err;
  EXPECT_EQ(fee.out, "recommended_min_fee=10\n");
}

// --json adds what was paid to the node's reply; the text line stays the
// node's reply alone (above).
TEST(FeeShown, SendUnderJsonSaysAmountFeeAndNonce) {
  TempDir dir;
  write_file(dir / "w", pattern_wallet_text(4));
  ScriptedNode node;
  node.reply("recommended_min_fee=10\n").reply("sign_hash=5eed txid=t1\n").reply("accepted txid=t1 nonce=4\n");
  const RunResult r = run_wallet({"--json", "--wallet", "w", "--rpc-port", std::to_string(node.port()), "--liboqs",
                                  fake_oqs_library(), "send", TO, "1200"},
                                 {}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"reply":{"nonce":4,"txid":"t1"},"raw":"accepted txid=t1 nonce=4","amount":1200,"fee":10,"nonce":4})"
            "\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, FeeCeilingCli, ::testing::Values("send", "preparetx"),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

}  // namespace
}  // namespace talvorn::test_support
