// Sealing and opening a private key: round trips, and every way a sealed key
// must refuse to open. Cheap key-derivation parameters keep it quick; the
// cost is a stored parameter like any other.

#include <gtest/gtest.h>

#include <functional>

#include "common/address.h"
#include "common/errors.h"
#include "storage/key_sealing.h"
#include "support/records.h"

namespace talvorn {
namespace {

using test_support::pattern_private_key;
using test_support::pattern_record;

constexpr SealingParams CHEAP{1, 8192};

SecretString passphrase(const char* text) { return SecretString(text); }

WalletRecord sealed_pattern(const char* with = "correct horse") {
  WalletRecord record = pattern_record(3);
  record.sealed = seal_private_key(record, pattern_private_key(), passphrase(with), CHEAP);
  record.private_key.clear();
  return record;
}

std::string open_error(const WalletRecord& record, const char* with = "correct horse") {
  try {
    unseal_private_key(record, passphrase(with));
  } catch (const WalletError& e) {
    return e.what();
  }
  return "opened";
}

// One hex digit changed at position at (negative: from the end).
std::string flip(std::string hex, long at) {
  char& c = hex[at < 0 ? hex.size() + at : at];
  c = c == '0' ? '1' : '0';
  return hex;
}

TEST(KeySealingTest, RoundTripAndFreshRandomness) {
  const WalletRecord a = sealed_pattern();
  EXPECT_EQ(unseal_private_key(a, passphrase("correct horse")).str(), pattern_private_key());
  const SealedKey& s = *a.sealed;
  EXPECT_EQ(s.kdf, "argon2id");
  EXPECT_EQ(s.kdf_opslimit, "1");
  EXPECT_EQ(s.kdf_memlimit, "8192");
  EXPECT_EQ(s.aead, "xchacha20poly1305");
  EXPECT_EQ(s.kdf_salt.size(), 32u);
  EXPECT_EQ(s.aead_nonce.size(), 48u);
  EXPECT_EQ(s.sealed_key.size(), 2 * (4896u + 16u)) << "the raw key and its tag, not the key's hex";
  // The key may come in either case; it is the same bytes and opens lower case.
  WalletRecord upper = pattern_record(3);
  std::string upper_key = pattern_private_key();
  for (char& c : upper_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.sealed = seal_private_key(upper, upper_key, passphrase("x"), CHEAP);
  EXPECT_EQ(unseal_private_key(upper, passphrase("x")).str(), pattern_private_key());

  const WalletRecord b = sealed_pattern();
  EXPECT_NE(a.sealed->kdf_salt, b.sealed->kdf_salt);
  EXPECT_NE(a.sealed->aead_nonce, b.sealed->aead_nonce);
  EXPECT_NE(a.sealed->sealed_key, b.sealed->sealed_key);
}

TEST(KeySealingTest, SealingRefusesAnEmptyPassphraseAndABadKey) {
  const WalletRecord record = pattern_record(1);
  EXPECT_THROW(
      {
        try {
          seal_private_key(record, pattern_private_key(), passphrase(""), CHEAP);
        } catch (const WalletError& e) {
          EXPECT_STREQ(e.what(), "the passphrase must not be empty");
          throw;
        }
      },
      WalletError);
  for (const std::string& key : {pattern_private_key().substr(2), pattern_private_key().substr(2) + "zz"}) {
    try {
      seal_private_key(record, key, passphrase("x"), CHEAP);
      ADD_FAILURE() << "sealed";
    } catch (const WalletError& e) {
      EXPECT_STREQ(e.what(), "private key hex does not match ML-DSA-87 secret size");
    }
  }
}

TEST(KeySealingTest, EveryChangeFailsToOpenWithOneMessage) {
  using Edit = std::function<void(WalletRecord&)>;
  const std::string other_pub = std::string(5184, 'a');
  struct Case {
    const char* name;
    Edit edit;
    const char* with = "correct horse";
  } cases[] = {
      {"wrong passphrase", [](WalletRecord&) {}, "correct horsf"},
      {"passphrase with a trailing blank", [](WalletRecord&) {}, "correct horse "},
      {"ciphertext", [](WalletRecord& r) { r.sealed->sealed_key = flip(r.sealed->sealed_key, 100); }},
      {"tag", [](WalletRecord& r) { r.sealed->sealed_key = flip(r.sealed->sealed_key, -1); }},
      {"salt", [](WalletRecord& r) { r.sealed->kdf_salt = flip(r.sealed->kdf_salt, 0); }},
      {"nonce", [](WalletRecord& r) { r.sealed->aead_nonce = flip(r.sealed->aead_nonce, 47); }},
      {"opslimit", [](WalletRecord& r) { r.sealed->kdf_opslimit = std::string("2"); }},
      {"memlimit", [](WalletRecord& r) { r.sealed->kdf_memlimit = std::string("9216"); }},
      // libsodium counts memory in whole KiB; a value it would round must not open.
      {"memlimit off the KiB", [](WalletRecord& r) { r.sealed->kdf_memlimit = std::string("8193"); }},
      {"opslimit spelled otherwise", [](WalletRecord& r) { r.sealed->kdf_opslimit = std::string("01"); }},
      {"opslimit zero", [](WalletRecord& r) { r.sealed->kdf_opslimit = std::string("0"); }},
      {"memlimit not a number", [](WalletRecord& r) { r.sealed->kdf_memlimit = std::string("8192 "); }},
      {"salt in upper case",
       [](WalletRecord& r) {
         for (char& c : r.sealed->kdf_salt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }},
      {"salt too short", [](WalletRecord& r) { r.sealed->kdf_salt.resize(30); }},
      {"nonce not hex", [](WalletRecord& r) { r.sealed->aead_nonce[5] = 'g'; }},
      {"sealed key cut short", [](WalletRecord& r) { r.sealed->sealed_key.resize(r.sealed->sealed_key.size() - 2); }},
      {"sealed key lengthened", [](WalletRecord& r) { r.sealed->sealed_key += "00"; }},
      {"network", [](WalletRecord& r) { r.network = std::string("testnet"); }},
      {"algorithm", [](WalletRecord& r) { r.algorithm = std::string("ml-dsa-87 "); }},
      {"address", [](WalletRecord& r) { r.address = flip(r.address, 3); }},
      {"public key", [](WalletRecord& r) { r.public_key = flip(r.public_key, 9); }},
      // Same bytes, other text: the file's own text is what is bound.
      {"public key in upper case",
       [](WalletRecord& r) {
         for (char& c : r.public_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }},
      {"moved into another wallet",
       [&](WalletRecord& r) {
         r.public_key = other_pub;
         r.address = derive_address(other_pub);
       }},
  };
  const WalletRecord sealed = sealed_pattern();
  // The edits assign whole strings: GCC 12 at -O3 sees a false overlap
  // (-Wrestrict) when a literal is assigned in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalletRecord edited = sealed;
    c.edit(edited);
    EXPECT_EQ(open_error(edited, c.with), "wrong passphrase or damaged wallet file");
  }
  // The nonce is outside: a send changes it and the key still opens.
  WalletRecord later = sealed;
  later.next_nonce = 99;
  EXPECT_EQ(open_error(later), "opened");
}

// A sealed file may ask for no more memory, and no more passes times
// memory, than encryptwallet writes; less still opens, with a warning.
TEST(KeySealingTest, CostIsBoundedByWhatTheWalletWrites) {
  constexpr std::uint64_t MIB = 1 << 20;
  struct Case {
    std::uint64_t ops, mem;
    bool within, weak;
  } cases[] = {
      {1, 192 * MIB, true, false},          // what encryptwallet writes
      {2, 96 * MIB, true, true},            // the same work, less memory
      {24576, 8192, true, true},            // the same work over libsodium's least memory
      {1, 8192, true, true},                // cheap, sealed elsewhere
      {2, 192 * MIB, false, false},         // one pass more
      {24577, 8192, false, true},           // one pass more than the work allows
      {1, 192 * MIB + 1024, false, false},  // one KiB more
      {1, 4096 * MIB, false, false},        // 4 GiB
      {256, 4096 * MIB, false, false},      // the old ceiling
      {4294967297, 8192, false, true},
      {1, 8589934592, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ops) + " passes over " + std::to_string(c.mem) + " bytes");
    EXPECT_EQ(within_sealing_ceiling({c.ops, c.mem}), c.within);
    EXPECT_EQ(below_sealing_minimum({c.ops, c.mem}), c.weak);
    WalletRecord record = sealed_pattern();
    record.sealed->kdf_opslimit = std::to_string(c.ops);
    record.sealed->kdf_memlimit = std::to_string(c.mem);
    if (c.within) {
      EXPECT_NO_THROW(check_sealed_key(record));
    } else {
      EXPECT_EQ(open_error(record),
                "refusing a sealed key that costs more to open than this wallet ever asks "
                "(kdf_opslimit=" +
                    std::to_string(c.ops) + " kdf_memlimit=" + std::to_string(c.mem) +
                    "; at most 192 MiB and 1 pass over it)");
    }
  }
  EXPECT_EQ(weak_sealing_warning(*sealed_pattern().sealed),
            "the private key is sealed at a lower cost than this wallet uses (kdf_opslimit=1 kdf_memlimit=8192, "
            "against kdf_opslimit=1 kdf_memlimit=201326592): a stolen copy is cheaper to guess; encryptwallet "
            "re-seals it with today's cost");
  WalletRecord today = sealed_pattern();
  today.sealed->kdf_memlimit = std::to_string(DEFAULT_SEALING_PARAMS.memlimit);
  EXPECT_EQ(weak_sealing_warning(*today.sealed), std::nullopt);
}

TEST(KeySealingTest, UnknownSchemesAreNamed) {
  WalletRecord record = sealed_pattern();
  record.sealed->kdf = "scrypt";
  EXPECT_EQ(open_error(record), "unsupported key sealing: kdf=scrypt aead=xchacha20poly1305");
  record = sealed_pattern();
  record.sealed->aead = "aes256gcm";
  EXPECT_EQ(open_error(record), "unsupported key sealing: kdf=argon2id aead=aes256gcm");
}

TEST(KeySealingTest, AssociatedDataLayout) {
  WalletRecord record;
  record.network = "mainnet";
  record.algorithm = "ml-dsa-87";
  record.address = "ab";
  record.public_key = "";
  std::string expected = "talvorn sealed private key v1";
  expected.append(1, '\0')
      .append("\0\0\0\7mainnet", 11)
      .append("\0\0\0\x09ml-dsa-87", 13)
      .append("\0\0\0\2ab", 6)
      .append("\0\0\0\0", 4);
  EXPECT_EQ(sealing_associated_data(record), expected);
  // Moving a character from one field to the next changes the data.
  WalletRecord shifted = record;
  shifted.network = "mainne";
  shifted.algorithm = "tml-dsa-87";
  EXPECT_NE(sealing_associated_data(shifted), expected);
}

}  // namespace
}  // namespace talvorn
