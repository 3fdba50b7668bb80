// Writers of one wallet racing each other through the real binary: a send
// against createwallet --force, two sends, two createwallet --force, two
// preparetx. No key
// that a finished run printed is lost, no writer stores a record older than
// one that another stored, and the nonces stay in step with the node.
// TALVORN_RACE_RUNS sets how often each race runs (default 20).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "support/built_programs.h"
#include "support/fault_injection.h"
#include "support/funded_wallet.h"
#include "support/process.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

using ::testing::HasSubstr;

int race_runs() {
  const char* runs = std::getenv("TALVORN_RACE_RUNS");
  return runs != nullptr ? std::atoi(runs) : 20;
}

void summary(const std::string& line) { std::fputs(("[ race     ] " + line + "\n").c_str(), stdout); }

EnvChanges provider_env() { return {{"TALVORN_LIBOQS", std::string(OQS_PROVIDER)}}; }

// A wallet made with the provider, and the runs of the program on it
// against a node at port.
class SlowNodeRace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (OQS_PROVIDER == nullptr) GTEST_SKIP() << NO_OQS_PROVIDER;
    ASSERT_EQ(run_process(wallet({"createwallet"}, 1)).status, 0);
  }
  ProcessSetup wallet(std::vector<std::string> args, int port) const {
    args.insert(args.begin(), {"--wallet", _path, "--rpc-port", std::to_string(port)});
    return ProcessSetup{TALVORN_WALLET_BIN, args, provider_env(), _dir.path(), ""};
  }

  TempDir _dir;
  const std::string _path = _dir / "w";
  const std::string _to = std::string(128, 'd');
};

// A send that has loaded the wallet and waits on a slow node must keep a
// createwallet --force waiting, or it stores its stale record over the key
// that createwallet has just printed.
TEST_F(SlowNodeRace, CreatewalletWaitsForASendThatWaitsOnTheNode) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ScriptedNode node;
    node.reply_in_pieces({"", "sign_hash=" + std::string(64, 'a') + " txid=t\n"}, std::chrono::milliseconds(300))
        .reply("accepted txid=t nonce=1 mempool=1\n");
    Process send(wallet({"send", _to, "5", "--fee", "10"}, node.port()));
    // A send that never reaches the node fails the test, not the suite's time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (node.connections() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(node.connections(), 0u) << "the send did not connect within 30 s";

    // The send holds the wallet from its load: this one stores after it.
    const ProcessResult created = run_process(wallet({"createwallet", "--force"}, node.port()));
    const ProcessResult sent = send.wait(std::chrono::seconds(60));
    EXPECT_EQ(sent.status, 0) << sent.err;
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string text = read_file(_path);
    EXPECT_EQ(wallet_field(text, "address"), address_in(created.out)) << "the printed key is gone";
    EXPECT_TRUE(is_written_wallet(text, 1)) << "the send's stale record was stored";
  }
}

// Two preparetx at once through a node that is slow to build: the second
// waits for the first's lock, reads the journal once the first recorded
// its payment there, and prepares the next nonce rather than the same one.
TEST_F(SlowNodeRace, TwoPreparetxThroughASlowNodeGetTwoNonces) {
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ScriptedNode node;
    for (const char hash : {'a', 'b'}) {
      node.reply_in_pieces({"", "sign_hash=" + std::string(64, hash) + " txid=t\n"}, std::chrono::milliseconds(300));
    }
    const auto prepare = [&](const std::string& out) {
      return wallet({"preparetx", _to, "5", "--fee", "10", "--out", _dir / out, "--force"}, node.port());
    };
    Process first(prepare("a"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (node.connections() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(node.connections(), 0u) << "the first preparetx did not connect within 30 s";
    // The first waits on the node's tx_build reply, the journal still empty.
    const ProcessResult second = run_process(prepare("b"));
    const ProcessResult prepared = first.wait(std::chrono::seconds(60));
    ASSERT_EQ(prepared.status, 0) << prepared.err;
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string a = wallet_field(read_file(_dir / "a"), "nonce");
    const std::string b = wallet_field(read_file(_dir / "b"), "nonce");
    EXPECT_EQ(a, std::to_string(1 + 2 * i));
    EXPECT_EQ(b, std::to_string(2 + 2 * i)) << "two prepared payments share a nonce";
  }
}

class FundedRace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
    _funded = read_file(_wallet.path());
  }

  // Each run starts from the funded wallet, in step with the node.
  void restore_funded() { write_file(_wallet.path(), with_next_nonce(_funded, _wallet.node_next_nonce()), 0600); }

  FundedWallet _wallet;
  std::string _funded;
};

TEST_F(FundedRace, SendAgainstCreatewalletForce) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> offset_ms(0, 400);
  int send_first = 0, create_first = 0;
  for (int i = 0; i < race_runs(); ++i) {
    SCOPED_TRACE(i);
    restore_funded();
    const std::int64_t nonce = _wallet.node_next_nonce();
    const int offset = offset_ms(random);
    // Either may start first.
    std::optional<Process> send, create;
    if (i % 2 == 0) {
      send.emplace(_wallet.setup({"send", _wallet.recipient(), "1"}));
      std::this_thread::sleep_for(std::chrono::milliseconds(offset));
      create.emplace(_wallet.setup({"createwallet", "--force"}));
    } else {
      create.emplace(_wallet.setup({"createwallet", "--force"}));
      std::this_thread::sleep_for(std::chrono::milliseconds(offset));
      send.emplace(_wallet.setup({"send", _wallet.recipient(), "1"}));
    }
    const ProcessResult sent = send->wait(std::chrono::seconds(60));
    const ProcessResult created = create->wait(std::chrono::seconds(60));
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string text = read_file(_wallet.path());
    EXPECT_EQ(wallet_field(text, "address"), address_in(created.out)) << "the printed key is gone";
    EXPECT_TRUE(is_written_wallet(text, 1)) << "a send stored its record over the new wallet";
    if (sent.status == 0) {
      ++send_first;
      EXPECT_EQ(accepted_nonce(sent.out), nonce);
      EXPECT_EQ(_wallet.node_next_nonce(), nonce + 1);
    } else {
      // It loaded the new wallet, which has nothing to send.
      ++create_first;
      EXPECT_EQ(sent.status, 1);
      EXPECT_THAT(sent.err, HasSubstr("insufficient funds")) << sent.err;
      EXPECT_EQ(_wallet.node_next_nonce(), nonce);
    }
  }
  summary("send against createwallet --force: runs=" + std::to_string(race_runs()) +
          ", send stored first=" + std::to_string(send_first) + ", createwallet first=" + std::to_string(create_first));
}

// In every other run the first send's save is held back 300 ms: a second
// send that loaded the wallet meanwhile, and stored later nonces first,
// would have its update overwritten.
TEST_F(FundedRace, TwoSendsTakeConsecutiveNonces) {
  const TempDir scratch;
  for (int i = 0; i < race_runs(); ++i) {
    SCOPED_TRACE(i);
    const std::int64_t nonce = _wallet.node_next_nonce();
    const EnvChanges slow_save = fault_env(scratch / "trace", Fault{"rename", 1, "delay"});
    Process a(_wallet.setup({"send", _wallet.recipient(), "1"}, i % 2 == 1 ? slow_save : EnvChanges{}));
    Process b(_wallet.setup({"send", _wallet.recipient(), "2"}));
    const ProcessResult ra = a.wait(std::chrono::seconds(60));
    const ProcessResult rb = b.wait(std::chrono::seconds(60));
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ((std::set<std::int64_t>{accepted_nonce(ra.out), accepted_nonce(rb.out)}),
              (std::set<std::int64_t>{nonce, nonce + 1}));
    EXPECT_EQ(_wallet.node_next_nonce(), nonce + 2);
    EXPECT_EQ(wallet_field(read_file(_wallet.path()), "next_nonce"), std::to_string(nonce + 2))
        << "a next_nonce update was lost";
  }
  summary("two sends: runs=" + std::to_string(race_runs()));
}

// Both runs write their output with one write on a shared standard output,
// so its order is the order in which they printed.
TEST(WriterRace, TwoCreatewalletForceLeaveTheKeyPrintedLast) {
  if (OQS_PROVIDER == nullptr) GTEST_SKIP() << NO_OQS_PROVIDER;
  TempDir dir;
  const std::string script =
      "\"$0\" --wallet w createwallet --force & a=$!; \"$0\" --wallet w createwallet --force & b=$!; "
      "wait $a; sa=$?; wait $b; sb=$?; echo \"$sa $sb\" >&2";
  for (int i = 0; i < race_runs(); ++i) {
    SCOPED_TRACE(i);
    const ProcessResult both =
        run_process({"/bin/sh", {"-c", script, TALVORN_WALLET_BIN}, provider_env(), dir.path(), ""});
    // Beside the statuses, only the notes of where replaced wallets went.
    std::vector<std::string> err = lines_of(both.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "0 0");
    err.pop_back();
    for (const std::string& line : err) EXPECT_EQ(line.rfind("note: the replaced wallet (address ", 0), 0u) << line;
    std::vector<std::string> printed;
    for (const std::string& line : lines_of(both.out)) {
      if (!address_in(line).empty()) printed.push_back(address_in(line));
    }
    ASSERT_EQ(printed.size(), 2u) << both.out;
    EXPECT_NE(printed[0], printed[1]);
    const std::string text = read_file(dir / "w");
    EXPECT_TRUE(is_written_wallet(text, 1));
    EXPECT_EQ(wallet_field(text, "address"), printed[1]) << "the key printed last is gone";
    // The key printed first is kept, whole, beside it.
    bool kept = false;
    for (const std::string& name : list_dir(dir.path())) {
      if (name.rfind("w.replaced-", 0) != 0) continue;
      const std::string old = read_file(dir / name);
      EXPECT_TRUE(is_written_wallet(old, 1)) << name;
      kept = kept || wallet_field(old, "address") == printed[0];
    }
    EXPECT_TRUE(kept) << "the key printed first is gone";
  }
  summary("two createwallet --force: runs=" + std::to_string(race_runs()));
}

}  // namespace
}  // namespace talvorn::test_support
