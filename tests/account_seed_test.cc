// Accounts of one recovery phrase, in process: the derivation's known
// answers and refusals, and the wallet file's account line, which only an
// account other than 0 writes and every later save keeps. The published
// derivation vectors, with their key pairs, are in accounts_test.cc.

#include <gtest/gtest.h>

#include <string>

#include "app/wallet_view.h"
#include "common/errors.h"
#include "common/hex.h"
#include "storage/account_seed.h"
#include "storage/wallet_format.h"
#include "support/records.h"
#include "support/wallet_files.h"

namespace talvorn {
namespace {

using test_support::pattern_record;
using test_support::pattern_wallet_text;
using test_support::replace;

SecretBytes bytes_of(const std::string& hex) { return hex_decode_secret(hex); }

std::string hex_of(const SecretBytes& bytes) { return hex_encode({bytes.data(), bytes.size()}); }

// The seed 00 01 ... 1f, whose phrase docs/ACCOUNTS.md follows byte by byte.
const std::string XI = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Computed outside this code base with Python's hmac and hashlib:
//   m = hmac.new(b"ML-DSA-87 seed", xi, "sha512").digest()
//   hmac.new(m[32:], b"\0" + m[:32] + (n | 1 << 31).to_bytes(4, "big"), "sha512").digest()[:32]
TEST(AccountSeedTest, KnownAnswers) {
  const SecretBytes xi = bytes_of(XI);
  const DerivationNode master = master_node(xi);
  EXPECT_EQ(hex_of(master.key), "98b0cb97294679f7ed7e4e4bfed51e81e628a2af23cf553008b517fe55b3be84");
  EXPECT_EQ(hex_of(master.chain_code), "4d6b74977aec0f71524bdce0499ff987ae398c1229702194c72ad1f141d5248b");
  const struct {
    std::uint32_t account;
    std::string seed;
  } cases[] = {
      {0, XI},
      {1, "e33bf2b3b83811233d656900a4f1c0bc6c6da836434a21cbe771db56b740ddea"},
      {2, "5936aa57c76c09c1cc9f4e5df520eacd5e15aa99d4ed2daddfffb4536b2c4d01"},
      {MAX_ACCOUNT, "425ead3399490fadb78dec62c7b040d578ab906a98140afc0d11486d669f8154"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    EXPECT_EQ(hex_of(account_seed(xi, c.account)), c.seed);
  }
  EXPECT_EQ(hex_of(hardened_child(master, 2).chain_code),
            "7f0108dea1752365fc9a0eddf9173d58aeebee0416085b2e213eabeb5cace065");
}

TEST(AccountSeedTest, RefusesWhatIsNoAccountOrNoSeed) {
  const auto refusal = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const WalletError& e) {
      return e.what();
    }
    return "accepted";
  };
  const SecretBytes xi = bytes_of(XI);
  const struct {
    const char* name;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"account 2^31", [&] { account_seed(xi, HARDENED); },
       "an account is a number from 0 to 2147483647, not 2147483648"},
      {"a seed of 31 bytes", [] { account_seed(SecretBytes(31), 1); },
       "an account is derived from a seed of 32 bytes, not 31"},
      {"a seed of 16 bytes, which a master node takes", [] { account_seed(SecretBytes(16), 0); },
       "an account is derived from a seed of 32 bytes, not 16"},
      {"child index 2^31", [&] { hardened_child(master_node(xi), HARDENED); },
       "a hardened child index is at most 2147483647, not 2147483648"},
      {"master seed of 15 bytes", [] { master_node(SecretBytes(15)); }, "a derivation seed has 16 to 64 bytes, not 15"},
      {"master seed of 65 bytes", [] { master_node(SecretBytes(65)); }, "a derivation seed has 16 to 64 bytes, not 65"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.call), c.message);
  }
  EXPECT_EQ(refusal([] { master_node(SecretBytes(16)); }), "accepted");
  EXPECT_EQ(refusal([] { master_node(SecretBytes(64)); }), "accepted");
}

// Account 0 is every wallet there was: its file has no account line.
TEST(WalletFileAccountTest, OnlyAnotherAccountWritesItsLineAndAReadKeepsIt) {
  WalletRecord plain = pattern_record(3);
  EXPECT_EQ(format_wallet(plain).str(), pattern_wallet_text(3));
  plain.account = 7;
  EXPECT_EQ(format_wallet(plain).str(), pattern_wallet_text(3) + "account=7\n");

  WalletRecord pinned = pattern_record(3);
  pinned.sign_hash_scheme = "talvorn-tx-v1";
  pinned.account = MAX_ACCOUNT;
  WalletRecord sealed = pinned;
  sealed.private_key.clear();
  sealed.sealed = SealedKey{"argon2id",
                            "2",
                            "268435456",
                            std::string(32, '0'),
                            "xchacha20poly1305",
                            std::string(48, '1'),
                            std::string(9824, 'c')};
  WalletRecord watch_only = pinned;
  watch_only.private_key.clear();
  watch_only.watch_only = true;
  for (const WalletRecord* record : {&plain, &pinned, &sealed, &watch_only}) {
    const std::string text(format_wallet(*record).str());
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_EQ(test_support::wallet_field(text, "account"), std::to_string(record->account));
    // A save rebuilds the file from the record: what was read is written again.
    EXPECT_EQ(parse_wallet(text), *record);
  }
  EXPECT_EQ(public_view(plain), public_view(pattern_record(3)) + " account=7");
}

// A value that is no account other than 0 names none, as an unknown line
// would: the file still holds the wallet's key.
TEST(WalletFileAccountTest, AValueThatIsNoAccountReadsAsZero) {
  const struct {
    std::string value;
    std::uint32_t account;
  } cases[] = {
      {"1", 1},
      {"2147483647", MAX_ACCOUNT},
      {" 42 ", 42},
      {"0", 0},
      {"", 0},
      {"2147483648", 0},
      {"99999999999", 0},
      {"007", 0},
      {"-1", 0},
      {"+1", 0},
      {"1x", 0},
      {"one", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("account=" + c.value);
    const WalletRecord record = parse_wallet(pattern_wallet_text(2) + "account=" + c.value + "\n");
    EXPECT_EQ(record.account, c.account);
    EXPECT_EQ(record.address, test_support::PATTERN_ADDRESS);
  }
  EXPECT_EQ(parse_wallet(replace(pattern_wallet_text(2), "network=", "account=5\nnetwork=")).account, 5u);
}

}  // namespace
}  // namespace talvorn
