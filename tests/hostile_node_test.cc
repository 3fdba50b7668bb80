// The real wallet binary against a node that misbehaves: refuses, resets,
// closes without a reply, trickles, never answers, streams without end,
// sends NUL bytes, invalid UTF-8 or a bare CR, hands out a huge sign_hash,
// or answers every nonce with an error. For getinfo, fee and send: the exit
// status and the exact output, a bounded run time and peak memory, and a
// wallet file that is untouched or saved exactly as an acceptance saves it.
// (The client's own handling of each reply is in rpc_client_test.cc.)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>

#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/process.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

using namespace std::chrono_literals;

// Far above what any row needs (the wallet waits 8 s for a silent node), far
// below what a client without bounds would take.
constexpr auto MAX_RUN_TIME = 30s;
// Peak resident memory of one run, sanitizer overhead included (about 90 MiB
// for the 16 MiB that the wallet reads of an endless line). Reading the
// 64 MiB line whole would take well over this.
constexpr long MAX_RSS_KIB = 128 * 1024;

const std::string SIGN_HASH = "5f0e3c9a1b7d2e4f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7";
const std::string TO(128, 'd');

enum class Command { GETINFO, FEE, SEND };
enum class Wallet { UNTOUCHED, SAVED };

using Script = std::function<void(ScriptedNode&)>;

struct Row {
  std::string name;
  Command command;
  Script script;  // empty: nothing listens on the port
  int status;
  std::string out;
  std::string err;  // "{port}" stands for the node's port
  Wallet wallet = Wallet::UNTOUCHED;
  std::vector<std::string> extra_args = {};
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::vector<std::string> bytes_one_by_one(const std::string& text) {
  std::vector<std::string> pieces;
  for (char c : text) pieces.emplace_back(1, c);
  return pieces;
}

// A send's node: fee and transaction as asked, then `submission` for the
// signed transaction.
Script at_submission(const Script& submission) {
  return [submission](ScriptedNode& node) {
    node.reply("recommended_min_fee=10 min_fee=10 mempool=0\n")
        .reply("sign_hash=" + SIGN_HASH + " txid=t1 amount=5 fee=10 nonce=1\n");
    submission(node);
  };
}

Script reply(std::string bytes) {
  return [bytes](ScriptedNode& node) { node.reply(bytes); };
}

const Script RESET = [](ScriptedNode& node) { node.reset_after_request(); };
const Script CLOSED = [](ScriptedNode& node) { node.close_without_reply(); };
const Script SILENT = [](ScriptedNode& node) { node.hold_open(); };
const Script ENDLESS = [](ScriptedNode& node) { node.reply(std::string(std::size_t{64} << 20, 'x')); };

Script trickle(const std::string& text) {
  return [text](ScriptedNode& node) { node.reply_in_pieces(bytes_one_by_one(text), 30ms); };
}

const std::string REFUSED = "error: connect to 127.0.0.1 port {port}: Connection refused\n";
const std::string RESET_MESSAGE = "error: receive from node: Connection reset by peer\n";
const std::string TIMED_OUT = "error: receive from node: Connection timed out\n";
const std::string TOO_LONG = "error: node reply exceeds 16777216 bytes without a line break\n";
const std::string ACCEPTED = "accepted txid=t1 nonce=1 mempool=1";

std::vector<Row> rows() {
  std::vector<Row> out;
  // The two query commands print the node's first line, whatever it holds.
  for (const auto& [command, name] : {std::pair{Command::GETINFO, "getinfo"}, std::pair{Command::FEE, "fee"}}) {
    const std::string c = name;
    out.push_back({c + "_refused", command, nullptr, 1, "", REFUSED});
    out.push_back({c + "_reset", command, RESET, 1, "", RESET_MESSAGE});
    out.push_back({c + "_closed_without_reply", command, CLOSED, 0, "\n", ""});
    out.push_back({c + "_trickle", command, trickle("min_fee=10 mempool=0\nrest"), 0, "min_fee=10 mempool=0\n", ""});
    out.push_back({c + "_never_answers", command, SILENT, 1, "", TIMED_OUT});
    out.push_back({c + "_64_mib_without_lf", command, ENDLESS, 1, "", TOO_LONG});
    out.push_back({c + "_nul_bytes", command, reply(std::string("min_fee=1\0 x\0\n", 14)), 0,
                   std::string("min_fee=1\0 x\0\n", 14), ""});
    out.push_back({c + "_invalid_utf8", command, reply("a=\xff b=\xc3\x28 c=\xe2\x82\n"), 0,
                   "a=\xEF\xBF\xBD b=\xEF\xBF\xBD( c=\xEF\xBF\xBD\n", ""});
    out.push_back({c + "_cr_only", command, reply("min_fee=10\rsecond line"), 0, "min_fee=10\n", ""});
  }

  // A send: nothing is stored unless the node accepted.
  out.push_back({"send_refused", Command::SEND, nullptr, 1, "", REFUSED});
  out.push_back({"send_reset_at_submission", Command::SEND, at_submission(RESET), 1, "", RESET_MESSAGE});
  out.push_back({"send_closed_without_reply_at_submission", Command::SEND, at_submission(CLOSED), 1, "",
                 "error: node closed the connection without answering sendtx_signed_hash\n"});
  out.push_back({"send_closed_without_reply_at_tx_build", Command::SEND,
                 [](ScriptedNode& node) { node.reply("recommended_min_fee=10\n").close_without_reply(); }, 1, "",
                 "error: tx_build did not return sign_hash: \n"});
  out.push_back({"send_trickled_acceptance", Command::SEND, at_submission(trickle(ACCEPTED + "\n")), 0, ACCEPTED + "\n",
                 "", Wallet::SAVED});
  out.push_back({"send_never_answers_at_submission", Command::SEND, at_submission(SILENT), 1, "", TIMED_OUT});
  out.push_back({"send_64_mib_without_lf_at_submission", Command::SEND, at_submission(ENDLESS), 1, "", TOO_LONG});
  out.push_back({"send_64_mib_without_lf_at_tx_build", Command::SEND,
                 [](ScriptedNode& node) {
                   node.reply("recommended_min_fee=10\n");
                   ENDLESS(node);
                 },
                 1, "", TOO_LONG});
  out.push_back({"send_nul_bytes_in_acceptance", Command::SEND,
                 at_submission(reply(std::string("accepted txid=t1\0 nonce=1\n", 26))), 0,
                 std::string("accepted txid=t1\0 nonce=1\n", 26), "", Wallet::SAVED});
  out.push_back({"send_invalid_utf8_in_acceptance", Command::SEND, at_submission(reply("accepted txid=\xff\xfe\n")), 0,
                 "accepted txid=\xEF\xBF\xBD\xEF\xBF\xBD\n", "", Wallet::SAVED});
  out.push_back({"send_cr_only_after_acceptance", Command::SEND,
                 at_submission(reply(ACCEPTED + "\rerror: nonce too low")), 0, ACCEPTED + "\n", "", Wallet::SAVED});
  out.push_back({"send_1_mib_sign_hash", Command::SEND,
                 [](ScriptedNode& node) {
                   node.reply("recommended_min_fee=10\n")
                       .reply("sign_hash=" + std::string(std::size_t{1} << 20, 'c') + " txid=t1\n")
                       .reply(ACCEPTED + "\n");
                 },
                 0, ACCEPTED + "\n", "", Wallet::SAVED});
  out.push_back({"send_nonce_errors_forever_at_submission", Command::SEND,
                 [](ScriptedNode& node) {
                   node.reply("recommended_min_fee=10\n");
                   for (int i = 1; i <= 8; ++i) {
                     node.reply("sign_hash=" + SIGN_HASH + " txid=t" + std::to_string(i) + "\n")
                         .reply("error: bad nonce " + std::to_string(i) + ", expected nonce 99\n");
                   }
                 },
                 1, "", "error: error: bad nonce 8, expected nonce 99\n"});
  out.push_back({"send_nonce_errors_forever_from_a_given_nonce",
                 Command::SEND,
                 [](ScriptedNode& node) {
                   for (int i = 5; i <= 12; ++i) node.reply("error: bad nonce " + std::to_string(i) + "\n");
                 },
                 1,
                 "",
                 "error: error: bad nonce 12\n",
                 Wallet::UNTOUCHED,
                 {"--fee", "10", "--nonce", "5"}});
  return out;
}

std::string with_port(std::string text, int port) {
  const std::size_t at = text.find("{port}");
  if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
  return text;
}

class HostileNode : public ::testing::TestWithParam<Row> {};

TEST_P(HostileNode, EndsInBoundedTimeAndMemoryWithTheWalletIntact) {
  if (OQS_PROVIDER == nullptr) GTEST_SKIP() << NO_OQS_PROVIDER;
  const Row& row = GetParam();
  const Env provider{{"TALVORN_LIBOQS", OQS_PROVIDER}};
  TempDir dir;
  const std::string path = dir / "w";
  ASSERT_EQ(run_wallet({"--wallet", path, "createwallet"}, provider, dir.path()).status, 0);
  const std::string before = read_file(path);

  std::optional<ScriptedNode> node;
  int port = closed_loopback_port();
  if (row.script) {
    node.emplace();
    row.script(*node);
    port = node->port();
  }
  std::vector<std::string> args = {"--wallet", path, "--rpc-port", std::to_string(port)};
  switch (row.command) {
    case Command::GETINFO:
      args.push_back("getinfo");
      break;
    case Command::FEE:
      args.push_back("fee");
      break;
    case Command::SEND:
      args.insert(args.end(), {"send", TO, "5"});
      break;
  }
  args.insert(args.end(), row.extra_args.begin(), row.extra_args.end());

  // Through peak_rss, which reports the wallet's own peak memory.
  const std::string report = dir / "peak-rss";
  args.insert(args.begin(), {report, TALVORN_WALLET_BIN});
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = run_process({TALVORN_PEAK_RSS,
                                       args,
                                       {{"TALVORN_LIBOQS", OQS_PROVIDER}, {"TALVORN_RPC_TOKEN", std::nullopt}},
                                       dir.path(),
                                       ""});
  const auto took = std::chrono::steady_clock::now() - start;
  const long peak_kib = std::stol(read_file(report));

  EXPECT_EQ(r.status, row.status);
  EXPECT_EQ(r.out, row.out);
  EXPECT_EQ(r.err, with_port(row.err, port));
  EXPECT_LT(took, MAX_RUN_TIME);
  EXPECT_LT(peak_kib, MAX_RSS_KIB);
  const std::string after = read_file(path);
  const std::string expected = row.wallet == Wallet::SAVED ? with_next_nonce(before, 2) : before;
  EXPECT_TRUE(after == expected) << wallet_summary(after) << " is not " << wallet_summary(expected);
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(temp_files(dir.path(), "w"), std::vector<std::string>{});
  std::printf("[ hostile  ] %s: status %d, %lld ms, peak %ld KiB\n", row.name.c_str(), r.status,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()), peak_kib);

  if (row.name == "send_nonce_errors_forever_from_a_given_nonce") {
    // The attempts start at --nonce and count up from there.
    ASSERT_EQ(node->connections(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
      const std::string line = node->received(i);
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(5 + i) + "\n");
    }
  }
}

// A node that keeps a byte coming every 100 ms and never ends the line: each
// receive is well within the wallet's 8 s, but the whole exchange must not
// last as long as the node pleases.
TEST(HostileNodeTrickle, AnEndlessTrickleEndsInBoundedTime) {
  ScriptedNode node;
  node.reply_in_pieces(std::vector<std::string>(450, "x"), 100ms);  // 45 s of trickle
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = run_wallet({"--rpc-port", std::to_string(node.port()), "getinfo"}, {}, dir.path());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, MAX_RUN_TIME) << "the wallet waited for as long as the node trickled";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileNode, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& param) { return param.param.name; });

}  // namespace
}  // namespace talvorn::test_support
