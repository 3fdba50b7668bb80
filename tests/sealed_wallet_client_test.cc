// Sealed wallets through WalletClient: converting between the forms, sending
// with a sealed key, and what happens when it does not open. Passphrases and
// the node's replies are scripted; key derivation is cheap.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <deque>

#include "app/wallet_client.h"
#include "app/wallet_view.h"
#include "common/address.h"
#include "common/errors.h"
#include "storage/wallet_format.h"
#include "support/built_programs.h"
#include "support/records.h"
#include "support/reply_queue.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn {
namespace {

using test_support::PATTERN_ADDRESS;
using test_support::pattern_private_key;
using test_support::pattern_record;
using test_support::read_file;
using test_support::replace;
using test_support::TempDir;
using test_support::wallet_field;
using test_support::write_file;

// Drives a WalletClient over a temporary wallet file, with lambdas in place of key generation,
// signing and the passphrase prompt, and queued replies in place of the node. The fixture's queues
// feed the client, and its logs keep what the client did: the purposes it asked for, the key it
// signed with, and how many lines had gone out before a question. A test fills _passphrases and
// _replies before a call, then compares the logs, the error text and the wallet file's bytes.
// SaveSealed is the usual start; it uses up its own passphrase and clears the log of questions.
constexpr const char* CANNOT_OPEN = "wrong passphrase or damaged wallet file";
const std::string TO = std::string(128, 'e');

// Replaces a value by its whole line, from newline to newline, so that a key or value cannot match
// as part of a longer one. The field needs a line before it, which the comment lines at the top of
// a wallet file provide.
std::string with_value(const std::string& text, const std::string& key, const std::string& value) {
  return replace(text, "\n" + key + "=" + wallet_field(text, key) + "\n", "\n" + key + "=" + value + "\n");
}

// Changes one hex digit into another valid one, so the text can still be read as hex and the
// failure comes from the check under test. A negative position counts from the end.
std::string flip(std::string hex, long at) {
  // The sum is unsigned and wraps to the right place: with 9824 digits, -3 gives 9821, inside the
  // last 32 digits, which are the tag.
  char& c = hex[at < 0 ? hex.size() + at : at];
  c = c == '0' ? '1' : '0';
  return hex;
}

class SealedWalletClientTest : public ::testing::Test {
 protected:
  SealedWalletClientTest()
      : _store(_dir / "w.wallet"),
        _rpc(std::string(DEFAULT_RPC_HOST), DEFAULT_RPC_PORT, "", 8.0, test_support::reply_queue(_replies)),
        _client(_rpc, _store,
                {.keygen = [] { return pattern_record(1); },
                 .signer =
                     [this](const std::string& key, std::string_view) {
                       _signed_with.push_back(key);
                       return std::string("5151");
                     },
                 .passphrase =
                     [this](PassphrasePurpose purpose) {
                       _asked.push_back(purpose);
                       _lines_before_asking += _rpc.sent().size();
                       if (_passphrases.empty()) throw WalletError("test user has no passphrase left");
                       SecretString next(_passphrases.front());
                       _passphrases.pop_front();
                       return next;
                     }}) {
    _client.settings().sealing = {1, 8192};
  }

  // A sealed wallet of the pattern key, sealed with passphrase.
  std::string SaveSealed(const std::string& passphrase, std::int64_t nonce = 1) {
    (void)_store.save(pattern_record(nonce));
    // The wallet is plain at this point, so encrypt_wallet asks once, for the new passphrase, and
    // one entry is enough.
    _passphrases = {passphrase};
    _client.encrypt_wallet();
    _asked.clear();
    return read_file(_store.path);
  }

  // Catches WalletError alone; another exception escapes and fails the test. A call that does not
  // throw gives "succeeded", which differs from the messages the tests expect, so a missing
  // refusal shows up in the comparison.
  std::string Error(const std::function<void()>& action) {
    try {
      action();
    } catch (const WalletError& e) {
      return e.what();
    }
    return "succeeded";
  }

  // The order of declaration is the order of construction: the store needs the directory, _rpc
  // needs the reply queue, and _client needs both the store and _rpc. _client is last, so it is
  // destroyed first, while the members its lambdas use still exist.
  TempDir _dir;
  WalletStore _store;
  std::deque<std::string> _replies;
  TextRpcClient _rpc;
  std::vector<std::string> _signed_with;
  std::deque<std::string> _passphrases;
  std::vector<PassphrasePurpose> _asked;
  std::size_t _lines_before_asking = 0;
  WalletClient _client;
};

TEST_F(SealedWalletClientTest, SendOpensTheKeyFirstAndStoresOnlyTheNonce) {
  const std::string sealed = SaveSealed("pw", 4);
  _passphrases = {"pw"};
  // The replies follow the order of the exchange: the fee, because send is given none here, then
  // the hash to sign, then the result.
  _replies = {"recommended_min_fee=2", "sign_hash=c0ffee", "accepted txid=1"};
  EXPECT_EQ(_client.send(TO, 10), "accepted txid=1");
  EXPECT_EQ(_asked, std::vector<PassphrasePurpose>{PassphrasePurpose::UNSEAL});
  EXPECT_EQ(_lines_before_asking, 0u) << "the node heard something before the key was opened";
  EXPECT_EQ(_signed_with, std::vector<std::string>{pattern_private_key()});
  // The nonce goes from 4 to 5 and the rest keeps its bytes, salt and ciphertext included: opening
  // the key for a send does not seal it anew.
  EXPECT_EQ(read_file(_store.path), with_value(sealed, "next_nonce", "5"));
}

// Signing needs liboqs: a machine without it is told so before the
// passphrase is asked for and the key derivation runs, and the node hears
// nothing. Unsealing to convert needs no liboqs and does not look for it.
TEST_F(SealedWalletClientTest, ASealedSendFindsLiboqsBeforeThePassphrase) {
  const test_support::ScopedEnv no_env("TALVORN_LIBOQS", std::nullopt);
  const bool system_liboqs =
      ::access("/usr/lib/liboqs.so", F_OK) == 0 || ::access("/usr/local/lib/liboqs.so", F_OK) == 0;
  const struct {
    std::string library;
    std::string message;  // how the error begins
  } cases[] = {
      {test_support::fake_oqs_library("fake_oqs_no_sign"), "liboqs library "},
      {"/nonexistent/liboqs.so", "liboqs is required for local ML-DSA-87 keygen/sign. Install liboqs and retry ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    if (c.library.starts_with("/nonexistent") && system_liboqs) continue;
    // Written without the fixture's client, which would hold the lock.
    write_file(_store.path, test_support::cheaply_sealed_wallet_text(test_support::pattern_wallet_text(1), "pw"));
    std::vector<PassphrasePurpose> asked;
    WalletClient client(_rpc, _store, {.liboqs_path = c.library, .passphrase = [&](PassphrasePurpose purpose) {
                                         asked.push_back(purpose);
                                         return SecretString("pw");
                                       }});
    _replies = {"recommended_min_fee=2", "sign_hash=c0ffee", "accepted txid=1"};
    EXPECT_THAT(Error([&] { client.send(TO, 10); }), ::testing::StartsWith(c.message));
    EXPECT_EQ(asked, std::vector<PassphrasePurpose>{}) << "asked for the passphrase of a key that cannot sign";
    EXPECT_EQ(_rpc.sent(), std::vector<std::string>{});

    EXPECT_FALSE(client.decrypt_wallet().sealed);
    EXPECT_EQ(asked, std::vector<PassphrasePurpose>{PassphrasePurpose::UNSEAL});
  }
}

// A send that will be refused for its own arguments is refused before the
// passphrase is asked for and the key derivation runs.
TEST_F(SealedWalletClientTest, ANegativeFeeIsRefusedBeforeThePassphrase) {
  const std::string sealed = SaveSealed("pw");
  _passphrases = {"pw"};
  EXPECT_EQ(Error([&] { _client.send(TO, 10, -1); }), "fee must be >= 0");
  EXPECT_TRUE(_asked.empty());
  EXPECT_EQ(_rpc.sent(), std::vector<std::string>{});
  EXPECT_EQ(read_file(_store.path), sealed);
}

TEST_F(SealedWalletClientTest, ReadOnlyCommandsNeverAsk) {
  SaveSealed("pw");
  _replies = {"balance=1", "mined"};
  EXPECT_EQ(public_view(_client.show()), public_view(pattern_record(1)) + " sealed=1");
  EXPECT_EQ(_client.balance(), "balance=1");
  EXPECT_EQ(_client.mine(), "mined");
  EXPECT_TRUE(_asked.empty());
}

TEST_F(SealedWalletClientTest, AKeyThatDoesNotOpenSendsNothing) {
  const std::string sealed = SaveSealed("pw");
  // The sealed lines of another wallet, with the same passphrase.
  WalletRecord other = pattern_record(1);
  other.public_key = std::string(5184, 'a');
  other.address = derive_address(other.public_key);
  other.sealed = seal_private_key(other, std::string(9792, '7'), SecretString("pw"), _client.settings().sealing);
  std::string moved = sealed;
  for (const char* key : {"kdf_salt", "aead_nonce", "sealed_key"}) {
    moved = with_value(moved, key, wallet_field(std::string(format_wallet(other).str()), key));
  }
  struct Case {
    const char* name;
    std::string text;
    std::string passphrase = "pw";
    std::string message = CANNOT_OPEN;
  } cases[] = {
      {"wrong passphrase", sealed, "pW"},
      {"empty passphrase", sealed, ""},
      {"ciphertext", with_value(sealed, "sealed_key", flip(wallet_field(sealed, "sealed_key"), 10))},
      {"tag", with_value(sealed, "sealed_key", flip(wallet_field(sealed, "sealed_key"), -3))},
      {"salt", with_value(sealed, "kdf_salt", flip(wallet_field(sealed, "kdf_salt"), 7))},
      {"nonce", with_value(sealed, "aead_nonce", flip(wallet_field(sealed, "aead_nonce"), 0))},
      {"opslimit", with_value(sealed, "kdf_opslimit", "2")},
      {"memlimit", with_value(sealed, "kdf_memlimit", "16384")},
      {"network", with_value(sealed, "network", "testnet")},
      {"sealed key of another wallet", moved},
      // The public fields that the file itself checks fail before any
      // passphrase is asked for.
      {"algorithm", with_value(sealed, "algorithm", "ml-dsa-44"), "pw", "unsupported wallet algorithm: ml-dsa-44"},
      {"address", with_value(sealed, "address", flip(PATTERN_ADDRESS, 5)), "pw",
       "wallet address does not match public key"},
      {"public key", with_value(sealed, "public_key", flip(wallet_field(sealed, "public_key"), 5)), "pw",
       "wallet address does not match public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(_store.path, c.text);
    _passphrases = {c.passphrase};
    _rpc.clear_sent();
    EXPECT_EQ(Error([&] { _client.send(TO, 10, 1); }), c.message);
    EXPECT_TRUE(_rpc.sent().empty());
    EXPECT_TRUE(_signed_with.empty());
    EXPECT_EQ(read_file(_store.path), c.text);
  }
}

// Files that ask more of Argon2id than encryptwallet ever writes: refused
// before the passphrase is asked for, so before any memory is taken, with
// nothing sent and the file as it was.
TEST_F(SealedWalletClientTest, HostileSealedFilesAreRefusedBeforeAnythingIsAsked) {
  const std::string sealed = SaveSealed("pw");
  struct Case {
    const char* opslimit;
    const char* memlimit;
  } cases[] = {
      {"1", "4294967296"},   // 4 GiB: 19 s and 4.2 GB for one guess before
      {"256", "201326592"},  // 256 passes over the wallet's own memory
      {"2", "201326592"},    // one pass more than the wallet writes
      {"1", "202375168"},    // 1 MiB more than the wallet writes
      {"24577", "8192"},     // more work than one pass over 192 MiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.opslimit) + " passes over " + c.memlimit);
    const std::string text = with_value(with_value(sealed, "kdf_opslimit", c.opslimit), "kdf_memlimit", c.memlimit);
    write_file(_store.path, text);
    _passphrases = {"pw", "pw"};
    const std::string message =
        "refusing a sealed key that costs more to open than this wallet ever asks "
        "(kdf_opslimit=" +
        std::string(c.opslimit) + " kdf_memlimit=" + c.memlimit + "; at most 192 MiB and 1 pass over it)";
    EXPECT_EQ(Error([&] { _client.send(TO, 10, 1); }), message);
    EXPECT_EQ(Error([&] { _client.encrypt_wallet(); }), message);
    EXPECT_EQ(Error([&] { _client.decrypt_wallet(); }), message);
    EXPECT_TRUE(_asked.empty());
    EXPECT_TRUE(_rpc.sent().empty());
    EXPECT_EQ(read_file(_store.path), text);
    EXPECT_EQ(public_view(_client.show()), public_view(pattern_record(1)) + " sealed=1");
  }
}

// A key sealed at less than the wallet's own cost (elsewhere, or by an older
// version) still opens; the run says once that encryptwallet re-seals it.
TEST_F(SealedWalletClientTest, ACheapSealOpensAndWarnsOnce) {
  SaveSealed("pw", 4);  // the fixture seals at 1 pass over 8 KiB
  _passphrases = {"pw"};
  _replies = {"error: bad nonce", "sign_hash=c0ffee", "accepted txid=1"};
  EXPECT_EQ(_client.send(TO, 10, 1), "accepted txid=1");
  ASSERT_EQ(_client.outcome().warnings.size(), 1u);
  EXPECT_EQ(_client.outcome().warnings[0],
            "the private key is sealed at a lower cost than this wallet uses (kdf_opslimit=1 kdf_memlimit=8192, "
            "against kdf_opslimit=1 kdf_memlimit=201326592): a stolen copy is cheaper to guess; encryptwallet "
            "re-seals it with today's cost");
}

TEST_F(SealedWalletClientTest, PlainToSealedToPlainIsByteForByte) {
  (void)_store.save(pattern_record(6));
  const std::string plain = read_file(_store.path);
  _passphrases = {"first"};
  const WalletRecord sealed = _client.encrypt_wallet();
  EXPECT_EQ(_asked, std::vector<PassphrasePurpose>{PassphrasePurpose::SEAL});
  const std::string sealed_text = read_file(_store.path);
  EXPECT_EQ(public_view(sealed), public_view(pattern_record(6)) + " sealed=1");
  EXPECT_EQ(test_support::file_mode(_store.path), 0600u);
  // No copy of the key: hex in either case, or its raw bytes.
  std::string upper = pattern_private_key();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& copy : {pattern_private_key(), upper, std::string(4896, '\x5a')}) {
    // From the secret part: the key begins with public parts of the pair.
    EXPECT_EQ(sealed_text.find(copy.substr(256, 64)), std::string::npos);
  }
  EXPECT_EQ(wallet_field(sealed_text, "next_nonce"), "6");

  _passphrases = {"first", "second"};
  _asked.clear();
  _client.encrypt_wallet();
  EXPECT_EQ(_asked, (std::vector<PassphrasePurpose>{PassphrasePurpose::UNSEAL, PassphrasePurpose::SEAL}));
  const std::string changed = read_file(_store.path);
  EXPECT_NE(wallet_field(changed, "sealed_key"), wallet_field(sealed_text, "sealed_key"));
  _passphrases = {"first"};
  EXPECT_EQ(Error([&] { _client.decrypt_wallet(); }), CANNOT_OPEN);
  EXPECT_EQ(read_file(_store.path), changed);

  _passphrases = {"second"};
  const WalletRecord back = _client.decrypt_wallet();
  EXPECT_EQ(public_view(back), public_view(pattern_record(6)));
  EXPECT_EQ(read_file(_store.path), plain);
}

TEST_F(SealedWalletClientTest, RefusalsLeaveTheFileAlone) {
  (void)_store.save(pattern_record(2));
  const std::string plain = read_file(_store.path);
  // The form is checked before the prompt, so a plain wallet costs the user no question.
  EXPECT_EQ(Error([&] { _client.decrypt_wallet(); }), "wallet is not sealed: " + _store.path);
  EXPECT_TRUE(_asked.empty());
  _passphrases = {""};
  EXPECT_EQ(Error([&] { _client.encrypt_wallet(); }), "the passphrase must not be empty");
  EXPECT_EQ(read_file(_store.path), plain);

  const std::string sealed = SaveSealed("old");
  _passphrases = {"wrong", "new"};
  EXPECT_EQ(Error([&] { _client.encrypt_wallet(); }), CANNOT_OPEN);
  EXPECT_EQ(_passphrases.size(), 1u) << "a new passphrase was asked for before the old one opened";
  EXPECT_EQ(read_file(_store.path), sealed);
}

// Writers ask for passphrases, and open a sealed key, before they wait for
// the lock: a prompt never holds other writers up. A writer that cannot get
// the lock gives up, with nothing sent and nothing written.
TEST_F(SealedWalletClientTest, PassphrasesComeBeforeTheLockAndAHeldLockEndsTheWait) {
  const std::string sealed = SaveSealed("pw");  // the fixture's client keeps the lock from here on
  struct Case {
    const char* name;
    std::function<void(WalletClient&)> run;
    std::deque<std::string> passphrases;
    std::vector<PassphrasePurpose> asked;
  } cases[] = {
      {"send", [](WalletClient& c) { c.send(TO, 10, 1); }, {"pw"}, {PassphrasePurpose::UNSEAL}},
      {"encryptwallet",
       [](WalletClient& c) { c.encrypt_wallet(); },
       {"pw", "new passphrase"},
       {PassphrasePurpose::UNSEAL, PassphrasePurpose::SEAL}},
      {"decryptwallet", [](WalletClient& c) { c.decrypt_wallet(); }, {"pw"}, {PassphrasePurpose::UNSEAL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<std::string> passphrases = c.passphrases;
    std::vector<PassphrasePurpose> asked;
    // A signer of its own: a send without one looks for liboqs first.
    WalletClient other(_rpc, _store,
                       {.signer = [](const std::string&, std::string_view) { return std::string("5151"); },
                        .passphrase =
                            [&](PassphrasePurpose purpose) {
                              asked.push_back(purpose);
                              SecretString next(passphrases.front());
                              passphrases.pop_front();
                              return next;
                            }});
    other.settings().sealing = {1, 8192};
    other.settings().lock_wait = {std::chrono::milliseconds(10), std::chrono::milliseconds(50), nullptr};
    EXPECT_THAT(Error([&] { c.run(other); }),
                ::testing::StartsWith("gave up after 0.05 s: another command still holds"));
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(passphrases.empty());
  }
  EXPECT_TRUE(_rpc.sent().empty());
  EXPECT_EQ(read_file(_store.path), sealed);
}

TEST_F(SealedWalletClientTest, CreateEncryptWritesOnlyTheSealedKey) {
  _passphrases = {""};
  EXPECT_EQ(Error([&] { _client.create(false, true); }), "the passphrase must not be empty");
  EXPECT_FALSE(_store.exists());

  _passphrases = {"pw"};
  const WalletRecord created = _client.create(false, true);
  EXPECT_EQ(public_view(created), public_view(pattern_record(1)) + " sealed=1");
  const WalletRecord loaded = _store.load();
  EXPECT_EQ(loaded.private_key, "");
  ASSERT_TRUE(loaded.sealed.has_value());
  _passphrases = {"pw"};
  EXPECT_EQ(_client.private_key_of(loaded)->str(), pattern_private_key());
}

TEST_F(SealedWalletClientTest, TheOpenedKeyIsKeptOffTheWire) {
  SaveSealed("pw");
  _passphrases = {"pw"};
  const SecretString& key = *_client.private_key_of(_store.load());
  // With a reply waiting, a line that did get out would give "succeeded" and not some other error.
  _replies = {"ok"};
  // The 9792 digits are the whole key. The test itself never hands the key to _rpc, so the refusal
  // rests on what the client did when it held the key.
  EXPECT_EQ(Error([&] { _rpc.call("getbalance " + key.str().substr(0, 9792)); }),
            "refusing to send a line that holds the private key");
  EXPECT_TRUE(_rpc.sent().empty());
}

}  // namespace
}  // namespace talvorn
