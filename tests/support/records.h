#pragma once
// Wallet records with known-answer addresses, computed outside this code
// (SHA3-512 of "ml-dsa-87", a zero byte and the key bytes).

#include <string>
#include <vector>

#include "signer/liboqs_ml_dsa_87.h"
#include "storage/wallet_record.h"

namespace talvorn::test_support {

// A 2592-byte public key whose byte i is i mod 256.
std::string pattern_public_key();
// The address that commits to pattern_public_key(), computed outside this
// code base with Python:
//   hashlib.sha3_512(b"ml-dsa-87\0" + bytes(i % 256 for i in range(2592))).hexdigest()
inline constexpr const char* PATTERN_ADDRESS =
    "b5e4f84645fa3ae69ec8a08b038779efe1f2a3ff727233a8e5a10bac09cdf681"
    "ff7f80578e200a132358ea3f8d0a341a9967451a45ddba4346c622b18af1b22c";
// A private key of the right size that belongs to pattern_public_key(): the
// public parts an ML-DSA-87 secret key embeds (rho, the first 32 bytes of the
// public key, at 0; tr, its SHAKE256 hash, at 64), every other byte 0x5a.
std::string pattern_private_key();

WalletRecord pattern_record(std::int64_t next_nonce = 1);

// The wallet record the program makes of a key pair the backend generated.
WalletRecord record_of(const KeyPair& pair);

// Addresses in hex and their checksummed form, computed outside this code
// with @scure/base's bech32m (node tests/interop/bech32m.mjs encode tvn HEX);
// docs/ADDRESS.md lists them. The last is PATTERN_ADDRESS.
struct ChecksummedVector {
  std::string hex;
  std::string checksummed;
};
const std::vector<ChecksummedVector>& checksummed_vectors();

// The wallet file that the wallet writes for pattern_record(next_nonce).
std::string pattern_wallet_text(std::int64_t next_nonce = 1);

// A plain wallet file's text with its private key sealed under passphrase,
// in this process and at the lowest cost that libsodium allows. The file
// keeps its own cost parameters, so the wallet opens it in milliseconds: a
// fixture for the tests that open sealed wallets many times over.
std::string cheaply_sealed_wallet_text(const std::string& plain_text, const std::string& passphrase);

// A wallet text that parse_wallet must refuse, with the exact message.
struct RefusedWallet {
  const char* name;
  std::string text;
  std::string message;
};
// Checks each case, and names the failing ones.
void expect_refused_wallets(const std::vector<RefusedWallet>& cases);

}  // namespace talvorn::test_support
