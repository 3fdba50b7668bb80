// What the wallet signs must commit to what the user asked for: the
// documented talvorn-tx-v1 vectors, and send and preparetx against a node
// that names the scheme, proves it wrong, or stops naming it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>

#include "app/wallet_client.h"
#include "common/errors.h"
#include "common/text.h"
#include "devnode/chain_types.h"
#include "storage/sign_hash_scheme.h"
#include "storage/transaction_file.h"
#include "support/built_programs.h"
#include "support/records.h"
#include "support/reply_queue.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::fake_oqs_library;
using test_support::PATTERN_ADDRESS;
using test_support::pattern_public_key;
using test_support::pattern_record;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Builds a public key of 2592 bytes, 5184 hex digits, from a formula for each byte. The mask keeps
// the low 8 bits: i * 7 + 3 at i = 37 is 262 and gives "06", and 255 - i at i = 256 is -1 and
// gives "ff". A plain function pointer is enough because the lambdas passed in capture nothing.
std::string key_of(int (*byte)(int)) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 2592; ++i) {
    const int b = byte(i) & 0xff;
    hex += DIGITS[b >> 4];
    hex += DIGITS[b & 0xf];
  }
  return hex;
}

// docs/TRANSACTION.md's vectors, computed there with Python's hashlib.
TEST(SignHashSchemeTest, DocumentedVectors) {
  const std::string k1 = key_of([](int i) { return i * 7 + 3; });
  const std::string k2 = key_of([](int i) { return 255 - i; });
  const std::string a1 =
      "ee91c33b288622c4ed1349561149a1808471a2b76a871faadd55fb662f4ee815f6a60b14850945d17ab50a5d7d0d5b92a47d8cf6683af81f"
      "5cd961bd68acfd37";
  const std::string a2 =
      "ac05da36f9cdbce54d5b1b2c982cc710f3df615a106268a88d1ddc86197abcbb3aa0b61f94cb2a8983c90c940d5f8efd0b067ae6b29436cb"
      "6fdf8d7fa7ecca2d";
  const std::string b128(128, 'b');
  // The first two vectors differ only in the network, so their different hashes show that the
  // network is part of what is hashed. The third takes the largest amount an int64 holds together
  // with a fee of 0.
  struct Vector {
    TransferFields fields;
    const char* hash;
  } vectors[] = {
      {{"mainnet", a1, k1, b128, 1234, 10, 7}, "7148c057339b8e3235475fd6ffa489b57c1a9bab696306af13a37085394990a5"},
      {{"testnet", a1, k1, b128, 1234, 10, 7}, "494601aa8b8277454e7b4f52805339cf6a4af6f91e80aa2eb47892e2208262c7"},
      {{"mainnet", a2, k2, a1, INT64_MAX, 0, 1}, "050b25d78e5710ea776e11a14ee6b5a23ac3a2bfcbb8c53d22a3c8a246f7aca0"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.hash);
    EXPECT_EQ(talvorn_tx_v1_hash(v.fields), v.hash);
    // The same hash reached by the scheme's name, as a node's reply gives it.
    EXPECT_EQ(recompute_sign_hash("talvorn-tx-v1", v.fields), v.hash);
    // The key is the same key in either case.
    TransferFields upper = v.fields;
    // Held in a named string so that the text lives as long as the fields that use it.
    const std::string upper_key = ascii_upper(v.fields.public_key);
    upper.public_key = upper_key;
    EXPECT_EQ(talvorn_tx_v1_hash(upper), v.hash);
    // The node's function takes no network, so it can be compared only with the mainnet vectors.
    if (v.fields.network == "mainnet") {
      EXPECT_EQ(devnode::transfer_sign_hash(v.fields.from, v.fields.public_key, v.fields.to, v.fields.amount,
                                            v.fields.fee, v.fields.nonce),
                v.hash);
    }
  }
  // An unknown or empty name gives no value at all, so a caller can tell "cannot be checked" from
  // "does not match".
  EXPECT_EQ(recompute_sign_hash("talvorn-tx-v2", vectors[0].fields), std::nullopt);
  EXPECT_EQ(recompute_sign_hash("", vectors[0].fields), std::nullopt);
}

const std::string TO = std::string(128, 'e');

// The hash for a transfer from the pattern wallet on mainnet. SaveWallet stores nonce 3, so
// right_hash(25, 5, 3) is the one that fits the calls in SendError and PrepareError; tests vary
// one argument to get a wrong one.
std::string right_hash(std::int64_t amount, std::int64_t fee, std::int64_t nonce, const std::string& to = TO) {
  return talvorn_tx_v1_hash({"mainnet", PATTERN_ADDRESS, pattern_public_key(), to, amount, fee, nonce});
}

// The node's reply to a request to build a transaction. An empty scheme leaves the field out:
// built("c0ffee", "") is "sign_hash=c0ffee txid=c0ffee". A reply that names an empty scheme has to
// be written by hand.
std::string built(const std::string& hash, const std::string& scheme = "talvorn-tx-v1") {
  return "sign_hash=" + hash + (scheme.empty() ? "" : " sign_hash_scheme=" + scheme) + " txid=" + hash;
}

// A client whose two outside partners are replaced: the node's answers come from _replies, and the
// signer only notes what it was asked to sign. A test saves a wallet, queues replies, calls the
// client, then looks at _signed, the lines sent and the wallet file.
class SignHashCheckTest : public ::testing::Test {
 protected:
  SignHashCheckTest()
      : _store(_dir / "w.wallet"),
        _rpc(std::string(DEFAULT_RPC_HOST), DEFAULT_RPC_PORT, "", 8.0, test_support::reply_queue(_replies)),
        _client(_rpc, _store, {.signer = [this](const std::string&, std::string_view message) {
                  // Noted before anything is returned, so an empty _signed proves that no
                  // signature was asked for. The fixed result spares these tests a signing
                  // library.
                  _signed.emplace_back(message);
                  return std::string("5151");
                }}) {}

  // Writes the wallet at nonce 3, with or without a scheme already proved, and keeps the file's
  // text in _saved so that a test can show nothing was written afterwards.
  void SaveWallet(std::optional<std::string> pinned = std::nullopt) {
    WalletRecord record = pattern_record(3);
    record.sign_hash_scheme = std::move(pinned);
    (void)_store.save(record);
    _saved = read_file(_store.path);
  }
  // Returns the refusal's text. A send that goes through is a test failure and returns an empty
  // text, so the caller's checks still run. The 25 and 5 must agree with the hashes the tests
  // build.
  std::string SendError() {
    try {
      _client.send(TO, 25, 5);
    } catch (const WalletError& e) {
      return e.what();
    }
    ADD_FAILURE() << "send succeeded";
    return "";
  }
  // The counterpart of SendError for preparing a file, with the same recipient, amount and fee.
  std::string PrepareError(const std::string& out) {
    try {
      _client.prepare_transaction(TO, 25, 5, std::nullopt, out, false);
    } catch (const WalletError& e) {
      return e.what();
    }
    ADD_FAILURE() << "preparetx succeeded";
    return "";
  }
  // Looks for the submitting command by name, because a refused send may already have asked the
  // node to build the transaction, and that request is allowed.
  bool Submitted() const {
    for (const std::string& line : _rpc.sent()) {
      if (line.starts_with("sendtx_signed_hash")) return true;
    }
    return false;
  }

  TempDir _dir;
  WalletStore _store;
  // The tests fill this after the client is built, and the transport takes its answers from it. It
  // is declared before _rpc, whose initializer uses it.
  std::deque<std::string> _replies;
  TextRpcClient _rpc;
  std::vector<std::string> _signed;
  WalletClient _client;
  std::string _saved;
};

TEST_F(SignHashCheckTest, AProvedHashIsSignedAndPinsTheScheme) {
  SaveWallet();
  // Two requests, two replies: the built transaction, then the answer to the signed one.
  _replies = {built(right_hash(25, 5, 3)), "accepted txid=1"};
  EXPECT_EQ(_client.send(TO, 25, 5), "accepted txid=1");
  // One signature, over the very hash the wallet worked out for itself.
  EXPECT_EQ(_signed, std::vector<std::string>{right_hash(25, 5, 3)});
  // The wallet was saved without a scheme, so this one was learned from the proof.
  EXPECT_EQ(_store.load().sign_hash_scheme, "talvorn-tx-v1");
  EXPECT_NE(read_file(_store.path).find("\nsign_hash_scheme=talvorn-tx-v1\n"), std::string::npos);
  EXPECT_TRUE(_client.outcome().warnings.empty());
}

// Each reply names the scheme, and each hash is of something else than the
// transfer the wallet asked for: nothing is signed, sent or stored.
TEST_F(SignHashCheckTest, AHashTheSchemeContradictsIsNeverSigned) {
  const std::string right = right_hash(25, 5, 3);
  const std::string upper = ascii_upper(right);
  // For the case called the old development scheme, transfer_sign_hash gives the scheme's own hash
  // on mainnet, as DocumentedVectors checks, and the "0" makes it one digit too long. With the
  // upper case one it shows that the comparison is exact: neither a matching start nor the same
  // digits in another case will do.
  struct Case {
    const char* name;
    std::string hash;
  } cases[] = {
      {"another recipient", right_hash(25, 5, 3, std::string(128, 'a'))},
      {"another amount", right_hash(49990, 5, 3)},
      {"another fee", right_hash(25, 6, 3)},
      {"another nonce", right_hash(25, 5, 4)},
      {"the old development scheme",
       devnode::transfer_sign_hash(PATTERN_ADDRESS, pattern_public_key(), TO, 25, 5, 3) + "0"},
      {"upper case", upper},
      {"not hex at all", "\x1b[2Jzz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the file, the sent lines and the signatures are reset for
    // each; otherwise one case's traces would count against the next.
    SaveWallet();
    _rpc.clear_sent();
    _signed.clear();
    // The second reply would accept a signed transaction, so a client that signed by mistake would
    // succeed and SendError would report it.
    _replies = {built(c.hash), "accepted txid=1"};
    const std::string error = SendError();
    EXPECT_TRUE(
        error.starts_with("the node's sign_hash does not match the transaction you asked for (talvorn-tx-v1 "
                          "gives " +
                          right))
        << error;
    EXPECT_TRUE(error.ends_with("nothing was signed")) << error;
    // Matters for the last case, whose hash starts with an escape byte: the error may quote the
    // node only with such bytes replaced.
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << "the node's text reached the terminal";
    EXPECT_TRUE(_signed.empty());
    EXPECT_FALSE(Submitted());
    // The same bytes as before, so the nonce is still 3 and no scheme was recorded.
    EXPECT_EQ(read_file(_store.path), _saved);
  }
}

// A hash the wallet cannot check: no scheme in a wallet that has seen one
// proved, or a scheme it does not know, pinned or not. Refused with nothing
// signed, sent or written, unless blind signing, which leaves the pin as it
// was.
TEST_F(SignHashCheckTest, AHashThatCannotBeCheckedIsSignedOnlyBlind) {
  const std::string pinned_prefix = "the node no longer proves what it asks to sign: it names ";
  // The case with an empty scheme spells out its reply, since built would drop the field. In the
  // last one the escape and bell bytes must come out as question marks, while the printable text
  // between them stays.
  struct Case {
    const char* name;
    std::optional<std::string> pinned;
    std::string reply;
    std::string error;  // how the refusal begins
  } cases[] = {
      {"pinned, no scheme", "talvorn-tx-v1", built("c0ffee", ""), pinned_prefix + "no sign_hash_scheme, where"},
      {"pinned, an unknown scheme", "talvorn-tx-v1", built("c0ffee", "talvorn-tx-v9"),
       pinned_prefix + "sign_hash_scheme talvorn-tx-v9, which this wallet does not know, where this wallet has seen "
                       "talvorn-tx-v1 proved"},
      {"unpinned, an unknown scheme", std::nullopt, built("c0ffee", "talvorn-tx-v9"),
       "the node names sign_hash_scheme talvorn-tx-v9, which this wallet does not know, so its sign_hash cannot be "
       "checked (pass --blind-sign"},
      {"unpinned, an empty scheme", std::nullopt, "sign_hash=c0ffee sign_hash_scheme= txid=1",
       "the node names an empty sign_hash_scheme, which this wallet does not know"},
      {"unpinned, a scheme that drives the terminal", std::nullopt, built("c0ffee", "\x1b]52;c;aGk=\x07v1"),
       "the node names sign_hash_scheme ?]52;c;aGk=?v1, which this wallet does not know"},
  };
  // Each case goes through three calls on one client: a send that is refused, a preparation that
  // is refused, and a send with blind signing on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveWallet(c.pinned);
    _rpc.clear_sent();
    _signed.clear();
    _replies = {c.reply, "accepted txid=1"};
    const std::string error = SendError();
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_NE(error.find("pass --blind-sign"), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with("; nothing was signed")) << error;
    EXPECT_TRUE(_signed.empty());
    EXPECT_FALSE(Submitted());
    EXPECT_EQ(read_file(_store.path), _saved);

    // Assigning the queue also drops the accepting reply that the refused send left unused.
    _replies = {c.reply};
    EXPECT_TRUE(PrepareError(_dir / "tx").ends_with("; nothing was written"));
    EXPECT_FALSE(exists(_dir / "tx"));

    // Turned on for this one call and off again right after it, or the next case would not be
    // refused.
    _client.settings().blind_sign = true;
    _replies = {c.reply, "accepted txid=1"};
    EXPECT_EQ(_client.send(TO, 25, 5), "accepted txid=1");
    _client.settings().blind_sign = false;
    // A single entry, so the two refusals before it added none.
    EXPECT_EQ(_signed, std::vector<std::string>{"c0ffee"});
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(_client.outcome().warnings.empty());
    EXPECT_TRUE(_client.outcome().warnings.back().starts_with("--blind-sign: the sign_hash came with "))
        << _client.outcome().warnings.back();
    // Only the scheme is compared here, not the whole file, because a send that went through also
    // moves the nonce.
    EXPECT_EQ(_store.load().sign_hash_scheme, c.pinned) << "blind signing changed the pin";
  }
}

// A signed file that names a scheme the wallet does not know: refused by a
// wallet that never saw a proof, before its signature is checked or
// anything is sent.
TEST_F(SignHashCheckTest, SubmittxRefusesAnUnknownSchemeOfAnUnpinnedWallet) {
  SaveWallet();
  const std::string path = _dir / "tx.signed";
  // The signature has the right length but is only a repeated digit. If it were checked first, the
  // error would be about the signature and not about the scheme.
  const TransactionFile tx{"mainnet",
                           "ml-dsa-87",
                           PATTERN_ADDRESS,
                           pattern_public_key(),
                           TO,
                           25,
                           5,
                           3,
                           "c0ffee",
                           std::string(2 * ML_DSA_87_SIG_BYTES, 'a'),
                           "talvorn-tx-v9"};
  (void)write_transaction_file(path, tx, false);
  std::string error;
  // If nothing is thrown, error stays empty and the comparison below fails.
  try {
    _client.submit_transaction(path);
  } catch (const WalletError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "transaction file " + path +
                       " names sign_hash_scheme talvorn-tx-v9, which this wallet does not know, so its sign_hash "
                       "cannot be checked (pass --blind-sign to trust its sign_hash this once); nothing was sent");
  // Stricter than Submitted(): not even a question may have gone to the node.
  EXPECT_TRUE(_rpc.sent().empty());
  EXPECT_EQ(read_file(_store.path), _saved);
}

// A wallet that never met a scheme-naming node is written as it always was.
TEST_F(SignHashCheckTest, AnUnpinnedWalletSignsAsBefore) {
  SaveWallet();
  _replies = {built("c0ffee", ""), "accepted txid=1"};
  EXPECT_EQ(_client.send(TO, 25, 5), "accepted txid=1");
  // The text of the pattern wallet at nonce 4: the send moved the nonce from 3 and added no scheme
  // line. The same reply is refused in the test above once the wallet has a scheme pinned.
  EXPECT_EQ(read_file(_store.path), test_support::pattern_wallet_text(4));
  EXPECT_TRUE(_client.outcome().warnings.empty());
}

// restorewallet --force of the wallet's own phrase keeps what the wallet
// has seen proved; a phrase of another key starts unpinned.
TEST_F(SignHashCheckTest, RestoringTheSameKeyKeepsThePin) {
  const ScopedEnv draws("FAKE_OQS_DRAWS", "seed");
  // A client of its own for each run: a writer holds the wallet's lock
  // until it goes away, as a run of the program does until it ends.
  const auto restore = [&](const SecretBytes& seed, bool force) {
    WalletClient restorer(_rpc, _store, {.liboqs_path = fake_oqs_library("fake_oqs_seed")});
    return restorer.create_from_seed(seed, force);
  };
  SecretBytes seed(ML_DSA_87_SEED_BYTES);
  seed.data()[0] = 7;
  restore(seed, false);
  WalletRecord pinned = _store.load();
  EXPECT_EQ(pinned.sign_hash_scheme, std::nullopt);
  // Pinned by hand, in place of a send with a proved hash.
  pinned.sign_hash_scheme = "talvorn-tx-v1";
  (void)_store.save(pinned);

  // The forced restore replaces the file, so the scheme must be carried over from the old wallet
  // into both the returned record and the new file.
  EXPECT_EQ(restore(seed, true).sign_hash_scheme, "talvorn-tx-v1");
  EXPECT_EQ(_store.load().sign_hash_scheme, "talvorn-tx-v1");
  {
    // Shows that the pin that was kept still works, not just that it is in the file. The block
    // ends this client before the next restore needs the wallet's lock.
    WalletClient preparer(_rpc, _store);
    _replies = {built("c0ffee", "")};
    try {
      preparer.prepare_transaction(TO, 25, 5, std::nullopt, _dir / "tx", false);
      ADD_FAILURE() << "preparetx trusted a node that names no scheme after a proof";
    } catch (const WalletError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("the node no longer proves what it asks to sign")) << e.what();
    }
  }

  // One changed byte makes another seed and so another key. What was proved for the old key's
  // wallet says nothing about this one.
  seed.data()[0] = 8;
  restore(seed, true);
  EXPECT_EQ(_store.load().sign_hash_scheme, std::nullopt) << "another key took the pin";
}

TEST_F(SignHashCheckTest, PrepareWritesOnlyAProvedTransactionAndPinsTheWallet) {
  SaveWallet();
  const std::string out = _dir / "tx";
  // The wallet is at nonce 3, so a hash for nonce 4 commits to a transaction that was not asked
  // for.
  _replies = {built(right_hash(25, 5, 4))};  // a hash for another nonce
  EXPECT_TRUE(PrepareError(out).starts_with("the node's sign_hash does not match the transaction you asked for"));
  EXPECT_FALSE(exists(out));
  EXPECT_EQ(read_file(_store.path), _saved);

  _replies = {built(right_hash(25, 5, 3))};
  const TransactionFile tx = _client.prepare_transaction(TO, 25, 5, std::nullopt, out, false);
  EXPECT_EQ(tx.sign_hash_scheme, "talvorn-tx-v1");
  // The file must name the scheme on the line right before the hash it explains.
  EXPECT_NE(read_file(out).find("\nsign_hash_scheme=talvorn-tx-v1\nsign_hash=" + right_hash(25, 5, 3) + "\n"),
            std::string::npos);
  // Preparing alone pins the scheme, though nothing was signed or sent.
  EXPECT_EQ(_store.load().sign_hash_scheme, "talvorn-tx-v1");

  // From now on a node that proves nothing is refused.
  _replies = {built("c0ffee", "")};
  // Written to a new path, so that the file from the successful run cannot be mistaken for a
  // result of this one.
  EXPECT_TRUE(PrepareError(_dir / "tx2").starts_with("the node no longer proves what it asks to sign")) << out;
  EXPECT_FALSE(exists(_dir / "tx2"));
}

}  // namespace
}  // namespace talvorn
