/*
 * Builds wallet fixtures from a counting public key and a private key that carries the matching
 * public parts. The record and the wallet text draw on the same pattern functions and
 * PATTERN_ADDRESS, so they describe one wallet and must change together. The sealing helper takes
 * a plain text through parsing, sealing and formatting.
 */
#include "support/records.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include "common/errors.h"
#include "common/secret.h"
#include "storage/key_sealing.h"
#include "storage/wallet_format.h"

namespace talvorn::test_support {

std::string pattern_public_key() {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 2592; ++i) {
    // For i = 300: 300 % 256 = 44 and 44 >> 4 = 2, then 300 % 16 = 12, giving "2c".
    hex += DIGITS[(i % 256) >> 4];
    hex += DIGITS[i % 16];
  }
  return hex;
}

std::string pattern_private_key() {
  // rho: the public key's first 32 bytes.
  std::string hex = pattern_public_key().substr(0, 64);
  for (int i = 32; i < 64; ++i) hex += "5a";
  // tr = SHAKE256(public key), 64 bytes, computed outside this code with
  // Python: hashlib.shake_256(bytes(i % 256 for i in range(2592))).hexdigest(64)
  hex +=
      "9d378f160f1d790e08908999a24c8d31085d553cc6d29bc53eee20aa76bac029"
      "6e007f1790bd525c6a573486a6df150fffa4bc72ad78692b423d2f319455428b";
  // Rho, filler and tr make 32 + 32 + 64 = 128 bytes; filler from there brings the key to 4896,
  // the ML-DSA-87 secret key size.
  for (int i = 128; i < 4896; ++i) hex += "5a";
  return hex;
}

WalletRecord pattern_record(std::int64_t next_nonce) {
  return WalletRecord("mainnet", "ml-dsa-87", PATTERN_ADDRESS, pattern_public_key(), pattern_private_key(), next_nonce);
}

std::string pattern_wallet_text(std::int64_t next_nonce) {
  return "# TALVORN mainnet local wallet. Keep this file private.\n"
         "# Never commit it. Never paste the private key into RPC.\n"
         "network=mainnet\nalgorithm=ml-dsa-87\naddress=" +
         std::string(PATTERN_ADDRESS) + "\npublic_key=" + pattern_public_key() +
         "\nprivate_key=" + pattern_private_key() + "\nnext_nonce=" + std::to_string(next_nonce) + "\n";
}

void expect_refused_wallets(const std::vector<RefusedWallet>& cases) {
  for (const RefusedWallet& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_wallet(c.text);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const WalletError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

std::string cheaply_sealed_wallet_text(const std::string& plain_text, const std::string& passphrase) {
  WalletRecord record = parse_wallet(plain_text);
  const SealingParams lowest{crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
  record.sealed = seal_private_key(record, record.private_key, SecretString(passphrase), lowest);
  // Must follow the sealing, which takes this field as its input.
  record.private_key.clear();
  return std::string(format_wallet(record).str());
}

const std::vector<ChecksummedVector>& checksummed_vectors() {
  // An address is 512 bits: 102 groups of five and two bits over. In the all-ones case these two,
  // padded with three zeros, make 24, the letter c before the checksum l4yg65.
  static const std::vector<ChecksummedVector> table = {
      {std::string(128, '0'),
       "tvn1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqn"
       "fv5k"},
      {std::string(128, 'f'),
       "tvn1llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllcl4y"
       "g65"},
      {PATTERN_ADDRESS,
       "tvn1khj0s3j9lgawd8kg5z9s8pmealsl9gllwfer82895y96czwd76ql7luq278zqzsnydvw50udpg6p4xt8g5dythd6gdrvvg433tcmytq0x"
       "8lm9"},
  };
  return table;
}

WalletRecord record_of(const KeyPair& pair) { return new_wallet_record(pair.public_key, pair.secret_key); }

}  // namespace talvorn::test_support
