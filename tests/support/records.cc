#include "support/records.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include "common/errors.h"
#include "common/secret.h"
#include "storage/key_sealing.h"
#include "storage/wallet_format.h"

namespace talvorn::testing {

std::string pattern_public_key() {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 2592; ++i) {
    hex += DIGITS[(i % 256) >> 4];
    hex += DIGITS[i % 16];
  }
  return hex;
}

std::string pattern_private_key() {
  std::string hex;
  for (int i = 0; i < 4896; ++i) hex += "5a";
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
  record.private_key.clear();
  return format_wallet(record).str();
}

}  // namespace talvorn::testing
