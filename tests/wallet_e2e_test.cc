// The real wallet binary with the real ML-DSA-87 provider, against a
// scripted node: creating a wallet, sending, and checking the signature that
// went on the wire with two independent verifiers.

#include <gtest/gtest.h>

#include <regex>

#include "rpc/parse_kv.h"
#include "signer/liboqs_ml_dsa_87.h"
#include "storage/wallet_store.h"
#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/interop.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::file_mode;
using test_support::read_file;
using test_support::run_wallet;
using test_support::RunResult;
using test_support::ScriptedNode;
using test_support::TempDir;

// Each test runs the wallet program in its own temporary directory and judges it by exit status,
// its two output streams and the files it leaves. The library named here leaves a marker file when
// loaded, which shows whether a command loaded it. Tests that need real signatures skip when
// OQS_PROVIDER is null; they create a wallet through the program and read it back with WalletStore
// to get its keys. For sends, replies are queued on a ScriptedNode before the program starts, and
// the lines the node received are then compared word for word.
const std::string FAKE = test_support::fake_oqs_library();

// Cuts at single spaces: "a b" gives "a", then "b", and start becomes 4, past the end. Two
// adjacent spaces give an empty word, a trailing space gives none.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, so the char goes through
  // unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(ReadOnlyCommandsTest, NeverSearchForLiboqs) {
  TempDir dir;
  const std::string marker = dir / "liboqs-was-loaded";
  const test_support::Env env{{"TALVORN_LIBOQS", FAKE}, {"FAKE_OQS_LOADED_MARKER", marker}};
  // A wallet made with the stand-in library, which is what loading it proves.
  ASSERT_EQ(run_wallet({"--wallet", dir / "w.wallet", "createwallet"}, env, dir.path()).status, 0);
  // Without this check the later ones, which expect no marker, would also pass if the library did
  // not write it at all.
  ASSERT_EQ(::access(marker.c_str(), F_OK), 0) << "the marker does not show a load";
  ::unlink(marker.c_str());

  for (const char* command : {"show", "getinfo", "balance", "fee", "mine"}) {
    SCOPED_TRACE(command);
    // A fresh node for each command, so that a reply one of them leaves unread cannot reach the
    // next.
    ScriptedNode node;
    node.reply("ok\n");
    // Both the option and the variable name a loadable library, so a missing marker cannot be due
    // to a missing path.
    RunResult run =
        run_wallet({"--wallet", dir / "w.wallet", "--liboqs", FAKE, "--rpc-port", std::to_string(node.port()), command},
                   env, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
  }
  // Nor does createwallet over an existing wallet without --force.
  RunResult refused = run_wallet({"--wallet", dir / "w.wallet", "createwallet"}, env, dir.path());
  // The same arguments succeeded at the top of the test; what differs now is that the wallet
  // exists, and that is found out before the library is loaded.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

TEST(CreateWalletCommandTest, AnEmptyLiboqsOptionStillConsultsTheEnvironment) {
  TempDir dir;
  const std::string marker = dir / "liboqs-was-loaded";
  RunResult run = run_wallet({"--liboqs=", "createwallet"},
                             {{"TALVORN_LIBOQS", FAKE}, {"FAKE_OQS_LOADED_MARKER", marker}}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  // The marker can come from nowhere but the library named in TALVORN_LIBOQS, as the option gives
  // no path.
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
}

TEST(CreateWalletCommandTest, WithoutLiboqsNothingIsWritten) {
  TempDir dir;
  RunResult run = run_wallet({"--liboqs", "/nonexistent/liboqs.so", "createwallet"}, {}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // rfind with position 0 tests for a prefix; the detail after the opening parenthesis is left
  // open.
  EXPECT_EQ(run.err.rfind("error: liboqs is required for local ML-DSA-87 keygen/sign. Install liboqs and retry (", 0),
            0u)
      << run.err;
  // An empty listing also rules out a data directory or a lock file left behind by the failed
  // command.
  EXPECT_EQ(test_support::list_dir(dir.path()), std::vector<std::string>{});
}

using test_support::NO_OQS_PROVIDER;
using test_support::OQS_PROVIDER;

// Only for tests that skipped already when the provider was not built.
test_support::Env provider_env() { return {{"TALVORN_LIBOQS", std::string{OQS_PROVIDER}}}; }

TEST(CreateWalletCommandTest, CreatesShowsAndRefusesToOverwrite) {
  if (OQS_PROVIDER == nullptr) GTEST_SKIP() << NO_OQS_PROVIDER;
  TempDir dir;
  RunResult created = run_wallet({"createwallet"}, provider_env(), dir.path());
  ASSERT_EQ(created.status, 0) << created.err;
  std::smatch m;
  // regex_match must cover the whole output, so an extra line fails. Group 1 is the first line
  // without its newline, kept to compare with what show prints.
  ASSERT_TRUE(std::regex_match(created.out, m,
                               std::regex("(network=mainnet algorithm=ml-dsa-87 address=[0-9a-f]{128} next_nonce=1 "
                                          "pub_bytes=2592 priv_printed=0)\nwallet_file=data/talvorn.wallet\n")))
      << created.out;
  const std::string path = dir / "data/talvorn.wallet";
  EXPECT_EQ(file_mode(path), 0600u);
  const std::string text = read_file(path);
  const WalletRecord record = WalletStore(path).load();
  // The key is stored as hex: 9792 digits are 4896 bytes, the size of an ML-DSA-87 private key.
  EXPECT_EQ(record.private_key.size(), 9792u);
  // Looking for the first 64 digits rather than the whole key also catches a truncated print.
  EXPECT_EQ(created.out.find(record.private_key.substr(0, 64)), std::string::npos);

  RunResult shown = run_wallet({"show"}, {}, dir.path());
  EXPECT_EQ(shown.status, 0);
  // show gets no provider here, so it must build the same line from the file alone.
  EXPECT_EQ(shown.out, m[1].str() + "\n");

  RunResult again = run_wallet({"createwallet"}, provider_env(), dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: wallet already exists: data/talvorn.wallet (pass --force to overwrite)\n");
  EXPECT_EQ(read_file(path), text);

  // The path is spelled differently on purpose: the output must name it in its normal form,
  // data/talvorn.wallet.
  RunResult forced =
      run_wallet({"--wallet", "./data//talvorn.wallet", "createwallet", "--force"}, provider_env(), dir.path());
  EXPECT_EQ(forced.status, 0) << forced.err;
  // A forced run makes a new key pair, so the file cannot keep its old text.
  EXPECT_NE(read_file(path), text);
  EXPECT_NE(forced.out.find("\nwallet_file=data/talvorn.wallet\n"), std::string::npos);
}

TEST(InteropTest, NobleVerifiesTheBackendsSignatureOverTheSignHashText) {
  if (OQS_PROVIDER == nullptr) GTEST_SKIP() << NO_OQS_PROVIDER;
  TempDir dir;
  ASSERT_EQ(run_wallet({"createwallet"}, provider_env(), dir.path()).status, 0);
  const WalletRecord wallet = WalletStore(dir / "data/talvorn.wallet").load();
  const std::string sign_hash = "5f0e3c9a1b7d2e4f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7";
  // Signs through the backend class directly, without a node or the send command, using the key
  // the program stored.
  const std::string signature = LiboqsMlDsa87(std::string{OQS_PROVIDER}).sign(wallet.private_key, sign_hash);

  EXPECT_TRUE(test_support::noble_verifies(wallet.public_key, signature, sign_hash));
  std::string flipped = signature;
  // Picks a digit that differs from the present one, so the signature changes whatever stood
  // there. Digit 4000 lies in byte 2000.
  flipped[4000] = flipped[4000] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(test_support::noble_verifies(wallet.public_key, flipped, sign_hash));
  // The message is the text: its hex-decoded bytes are another message.
  std::string decoded;
  for (std::size_t i = 0; i < sign_hash.size(); i += 2) {
    // Two digits make one byte, "5f" giving 95, so the 64 digits shrink to 32 bytes.
    decoded += static_cast<char>(std::stoi(sign_hash.substr(i, 2), nullptr, 16));
  }
  EXPECT_FALSE(test_support::noble_verifies(wallet.public_key, signature, decoded));
}

// Gives each test a newly created wallet, whose next nonce is 1, and a node of its own. A skip in
// SetUp also keeps the test body from running. Replies must be queued on _node before Send, which
// returns when the program has ended.
class SendCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (OQS_PROVIDER == nullptr) GTEST_SKIP() << NO_OQS_PROVIDER;
    ASSERT_EQ(run_wallet({"createwallet"}, provider_env(), _dir.path()).status, 0);
    _wallet_text = read_file(_dir / "data/talvorn.wallet");
  }
  RunResult Send(std::vector<std::string> extra) {
    std::vector<std::string> args{"--rpc-port", std::to_string(_node.port()), "send", TO};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_wallet(args, provider_env(), _dir.path());
  }
  // Compares the whole text with the copy taken after creation, so a changed nonce or any other
  // rewrite shows.
  void ExpectWalletUnchanged() { EXPECT_EQ(read_file(_dir / "data/talvorn.wallet"), _wallet_text); }

  const std::string TO = std::string(128, 'd');
  TempDir _dir;
  ScriptedNode _node;
  std::string _wallet_text;
};

TEST_F(SendCommandTest, AcceptedSendCarriesAValidSignature) {
  const std::string sign_hash = "a3f1c2d4e5b6978877665544332211ffeeddccbbaa99887766554433221100ab";
  // No --fee is passed below, so the program makes three requests: the fee, the hash to sign, and
  // the submission. The replies are queued in that order.
  _node.reply("recommended_min_fee=7 mempool=0\n")
      .reply("sign_hash=" + sign_hash + " txid=t1\n")
      .reply("accepted txid=t1 nonce=1\n");
  RunResult run = Send({"100"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "accepted txid=t1 nonce=1\n");
  EXPECT_EQ(run.err, "");

  const WalletRecord wallet = WalletStore(_dir / "data/talvorn.wallet").load();
  EXPECT_EQ(wallet.next_nonce, 2);
  ASSERT_EQ(_node.connections(), 3u);
  EXPECT_EQ(_node.received(0), "fee_info\n");
  // Address, public key, recipient, amount 100, the fee 7 taken from the node's first reply, and
  // nonce 1. Both later requests must carry the same values, or the signature would cover another
  // transaction.
  const std::string prefix = wallet.address + " " + wallet.public_key + " " + TO + " 100 7 1";
  EXPECT_EQ(_node.received(1), "tx_build " + prefix + "\n");
  const std::string submitted = _node.received(2);
  ASSERT_EQ(submitted.rfind("sendtx_signed_hash " + prefix + " ", 0), 0u);
  // Drops the final newline first. The command, the six words of prefix and the signature make
  // eight words, so the signature is at index 7.
  const std::vector<std::string> words = split_words(submitted.substr(0, submitted.size() - 1));
  ASSERT_EQ(words.size(), 8u);
  const std::string& signature = words[7];
  // 9254 hex digits are 4627 bytes, the size of an ML-DSA-87 signature.
  EXPECT_EQ(signature.size(), 9254u);

  LiboqsMlDsa87 provider{std::string{OQS_PROVIDER}};
  EXPECT_TRUE(provider.verify(wallet.public_key, sign_hash, signature));
  EXPECT_TRUE(test_support::noble_verifies(wallet.public_key, signature, sign_hash));
  for (const std::string& line : _node.received_all()) {
    // Both sides are lowered, so the key would be found in upper-case hex too.
    EXPECT_EQ(lower(line).find(lower(std::string(wallet.private_key))), std::string::npos);
  }
}

TEST_F(SendCommandTest, EightNonceErrorsFailWithTheLast) {
  // The numbers 0 to 7 tell the replies apart, so the final message shows which one was reported.
  for (int i = 0; i < 8; ++i) _node.reply("error: nonce too low (" + std::to_string(i) + ")\n");
  RunResult run = Send({"100", "--fee", "3"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The first "error: " is the program's own prefix, the second belongs to the node's line.
  EXPECT_EQ(run.err, "error: error: nonce too low (7)\n");
  ASSERT_EQ(_node.connections(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string line = _node.received(i);
    // The nonce is the last word of the request and goes up by one per attempt: 1 for the first
    // connection, 8 for the last.
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(1 + i) + "\n");
  }
  ExpectWalletUnchanged();
}

TEST_F(SendCommandTest, NodeErrorIsReportedAsItStands) {
  _node.reply("error: insufficient funds: balance 0\n");
  // A fee of 0 still counts as given: the single connection below leaves no room for a fee
  // request.
  RunResult run = Send({"100", "--fee", "0"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: error: insufficient funds: balance 0\n");
  // Unlike a nonce error, this one is not retried.
  EXPECT_EQ(_node.connections(), 1u);
  ExpectWalletUnchanged();
}

}  // namespace
}  // namespace talvorn
