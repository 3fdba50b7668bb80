// The wallet and the development node together, both as users run them:
// separate processes over loopback TCP, liboqs found through TALVORN_LIBOQS.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "signer/liboqs_ml_dsa_87.h"
#include "storage/wallet_format.h"
#include "support/built_programs.h"
#include "support/devnode_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace talvorn::test_support {
namespace {

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Wallets are files in dir, told apart by name. A test calls start_node before any wallet helper,
// because run_wallet reads the port through node, which is empty until then.
class DevnodeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so env() and start_node do not build strings from
    // a null pointer.
    if (OQS_PROVIDER == nullptr) GTEST_SKIP() << NO_OQS_PROVIDER;
    if (DEVNODE_BIN == nullptr) GTEST_SKIP() << NO_DEVNODE;
  }

  static EnvChanges env() {
    return {{"TALVORN_LIBOQS", std::string{OQS_PROVIDER}}, {"TALVORN_RPC_TOKEN", std::nullopt}};
  }

  void start_node(std::vector<std::string> args = {}) {
    node.reset();
    // The expected balances rest on these two values: sending 1234 at the minimum fee shows as
    // pending -1244.
    args.insert(args.end(), {"--reward", "50000", "--min-fee", "10"});
    node.emplace(DEVNODE_BIN, std::move(args), env());
  }

  // Returns the raw result, so a test can look at a refusal; wallet() is the variant that expects
  // exit status 0. The port is read from node on each call, so the wallets follow a restarted
  // node.
  ProcessResult run_wallet(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> full = {"--wallet", dir / name, "--rpc-port", std::to_string(node->port())};
    full.insert(full.end(), args.begin(), args.end());
    return run_process({TALVORN_WALLET_BIN, full, env(), dir.path(), ""});
  }

  // The wallet's one line of output, after checking that it succeeded.
  std::string wallet(const std::string& name, const std::vector<std::string>& args) {
    const ProcessResult r = run_wallet(name, args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Parses the file on disk, so it shows what the wallet process saved and not what it printed.
  WalletRecord record(const std::string& name) { return parse_wallet(read_file(dir / name)); }

  std::string create(const std::string& name) {
    EXPECT_TRUE(starts_with(wallet(name, {"createwallet"}), "network=mainnet algorithm=ml-dsa-87 address="));
    return record(name).address;
  }

  void set_next_nonce(const std::string& name, std::int64_t nonce) {
    const std::string path = dir / name;
    std::string text = read_file(path);
    // The search includes the preceding newline so that it matches at the start of a line; adding
    // 1 steps over that newline. The replacement then stops before the next one, leaving the rest
    // of the file as it was.
    const std::size_t at = text.find("\nnext_nonce=") + 1;
    text.replace(at, text.find('\n', at) - at, "next_nonce=" + std::to_string(nonce));
    write_file(path, text, 0600);
    ASSERT_EQ(record(name).next_nonce, nonce);
  }

  std::string balance(const std::string& name) {
    const std::string reply = wallet(name, {"balance"});
    // Drops what comes before the balance field, so tests compare the three numbers without the
    // address.
    return reply.substr(reply.find(" balance=") + 1);
  }

  TempDir dir;
  std::optional<DevnodeProcess> node;
};

TEST_F(DevnodeEndToEnd, TransferBetweenWalletsConservesBalances) {
  start_node();
  create("w1");
  const std::string a2 = create("w2");
  EXPECT_TRUE(starts_with(wallet("w1", {"mine"}), "mined height=1 "));

  EXPECT_TRUE(starts_with(wallet("w1", {"send", a2, "1234"}), "accepted txid=")) << "fee and nonce automatic";
  // The confirmed balance stays at the 50000 reward until a block is mined; the waiting 1234 plus
  // fee 10 shows as pending alone.
  EXPECT_EQ(balance("w1"), "balance=50000 pending=-1244 next_nonce=2");
  EXPECT_EQ(balance("w2"), "balance=0 pending=1234 next_nonce=1");
  EXPECT_EQ(record("w1").next_nonce, 2);

  EXPECT_TRUE(contains(wallet("w1", {"mine"}), " reward=50000 fees=10 transfers=1"));
  // w1 mined the block itself and so gets its own fee back: 50000 - 1244 + 50000 + 10 = 98766.
  EXPECT_EQ(balance("w1"), "balance=98766 pending=0 next_nonce=2");
  EXPECT_EQ(balance("w2"), "balance=1234 pending=0 next_nonce=1");
  // 98766 + 1234: two block rewards, nothing created or lost.
}

TEST_F(DevnodeEndToEnd, WalletBehindTheChainRecoversThroughNonceRetries) {
  start_node();
  create("w1");
  const std::string a2 = create("w2");
  wallet("w1", {"mine"});
  ASSERT_TRUE(contains(wallet("w1", {"send", a2, "100"}), " nonce=1 "));
  wallet("w1", {"mine"});

  // Puts the wallet file back to a nonce that the chain has already used, as if an old copy had
  // been restored. Nonce 1 is confirmed, so 2 is the first that can pass.
  set_next_nonce("w1", 1);
  EXPECT_TRUE(contains(wallet("w1", {"send", a2, "200"}), " nonce=2 "));
  EXPECT_EQ(record("w1").next_nonce, 3);

  // Behind by a confirmed and a waiting transfer.
  set_next_nonce("w1", 1);
  EXPECT_TRUE(contains(wallet("w1", {"send", a2, "300"}), " nonce=3 "));
  EXPECT_EQ(record("w1").next_nonce, 4);
  // The 100 was mined before the file was changed; the 200 and 300 sent afterwards both still
  // wait.
  EXPECT_EQ(balance("w2"), "balance=100 pending=500 next_nonce=1");

  const ProcessResult end = node->stop();
  EXPECT_EQ(end.status, 0);
  EXPECT_TRUE(contains(end.err, "devnode: tx_build error\n")) << "the retries went through the node";
}

TEST_F(DevnodeEndToEnd, NodeRefusesAWrongSignature) {
  start_node();
  create("w1");
  const std::string a2 = create("w2");
  wallet("w1", {"mine"});
  const WalletRecord w1 = record("w1");
  // The same fields go into tx_build and all three submissions, so the signature is the one thing
  // that differs between them.
  const std::string fields = w1.address + " " + w1.public_key + " " + a2 + " 77 10 1";
  const std::string built = rpc_call(node->port(), "tx_build " + fields);
  ASSERT_TRUE(starts_with(built, "sign_hash=")) << built;
  // "sign_hash=" is 10 characters long and the hash after it is 64 hex digits.
  const std::string sign_hash = built.substr(10, 64);

  const LiboqsMlDsa87 oqs(std::string{OQS_PROVIDER});
  const std::string good = oqs.sign(w1.private_key, sign_hash);
  std::string corrupted = good;
  // Changes one hex digit to a different one. Length and alphabet stay valid, so the refusal has
  // to come from the verification itself and not from a format check.
  corrupted[corrupted.size() / 2] = corrupted[corrupted.size() / 2] == '0' ? '1' : '0';
  // A genuine signature from the right key, but over a text one character longer than the hash.
  const std::string other_message = oqs.sign(w1.private_key, sign_hash + "0");
  for (const std::string& bad : {corrupted, other_message}) {
    const std::string reply = rpc_call(node->port(), "sendtx_signed_hash " + fields + " " + bad);
    EXPECT_EQ(reply, "error: invalid signature");
  }
  // Sent last with nonce 1 again: acceptance with mempool=1 shows that the two refused submissions
  // used up no nonce and left nothing waiting.
  EXPECT_EQ(rpc_call(node->port(), "sendtx_signed_hash " + fields + " " + good),
            "accepted txid=" + sign_hash + " nonce=1 mempool=1");
}

TEST_F(DevnodeEndToEnd, TokenRequiredAndGiven) {
  start_node({"--token", "s3cret"});
  create("w1");
  const std::string a2 = create("w2");
  const ProcessResult refused = run_wallet("w1", {"getinfo"});
  // Both streams are joined because the test does not fix which one carries the error.
  EXPECT_TRUE(contains(refused.out + refused.err, "error: unauthorized")) << refused.out << refused.err;

  EXPECT_TRUE(starts_with(wallet("w1", {"--rpc-token", "s3cret", "getinfo"}), "network=mainnet height=0 "));
  EXPECT_TRUE(starts_with(wallet("w1", {"--rpc-token", "s3cret", "mine"}), "mined height=1 "));
  EXPECT_TRUE(starts_with(wallet("w1", {"--rpc-token", "s3cret", "send", a2, "5"}), "accepted txid="));
}

TEST_F(DevnodeEndToEnd, StateSurvivesARestartWithATransferWaiting) {
  const std::string state = dir / "node/chain.state";
  start_node({"--state", state});
  create("w1");
  const std::string a2 = create("w2");
  wallet("w1", {"mine"});
  ASSERT_TRUE(starts_with(wallet("w1", {"send", a2, "500"}), "accepted txid="));
  // The first node has to exit before the second opens the same state file; what the second knows
  // about the chain then comes from that file.
  ASSERT_EQ(node->stop().status, 0);

  start_node({"--state", state});
  EXPECT_TRUE(starts_with(wallet("w1", {"getinfo"}), "network=mainnet height=1 "));
  EXPECT_EQ(balance("w1"), "balance=50000 pending=-510 next_nonce=2");
  EXPECT_TRUE(contains(wallet("w2", {"mine"}), " fees=10 transfers=1"));
  // w2 receives the 500, the 50000 reward and the fee of 10 from the transfer that waited through
  // the restart.
  EXPECT_EQ(balance("w2"), "balance=50510 pending=0 next_nonce=1");
  EXPECT_TRUE(contains(wallet("w1", {"send", a2, "1"}), " nonce=2 "));
}

}  // namespace
}  // namespace talvorn::test_support
