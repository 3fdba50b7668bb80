/*
 * Refuses a private key that is not the pair of a record's public key. The cheap checks come
 * first: the record's form, the key's length and digits, then rho, the prefix both keys share.
 * Only when these hold is the public key hashed and compared with the tr inside the secret key.
 */
#include "storage/key_ownership.h"

#include <nettle/sha3.h>

#include <array>
#include <cstdint>
#include <vector>

#include "common/constants.h"
#include "common/errors.h"
#include "common/hex.h"
#include "common/text.h"

namespace talvorn {
namespace {

// FIPS 204: sk = rho (32) || K (32) || tr (64) || ...; pk = rho (32) || t1.
constexpr std::size_t RHO_BYTES = 32;
constexpr std::size_t TR_OFFSET = 64;
constexpr std::size_t TR_BYTES = 64;

}  // namespace

void require_own_key(const WalletRecord& record, std::string_view private_key_hex) {
  if (record.mixed_forms) throw WalletError(std::string(DAMAGED_WALLET_FILE));
  if (private_key_hex.size() != 2 * ML_DSA_87_SK_BYTES || !looks_like_hex(private_key_hex)) {
    throw WalletError("private key hex does not match ML-DSA-87 secret size");
  }
  const std::string_view public_key = record.public_key;
  // Length and digits are tested before the public key is cut or decoded. A malformed public key
  // ends in the same error as a foreign one.
  bool matches = public_key.size() == 2 * ML_DSA_87_PK_BYTES && looks_like_hex(public_key) &&
                 equal_ignoring_case(private_key_hex.substr(0, 2 * RHO_BYTES), public_key.substr(0, 2 * RHO_BYTES));
  if (matches) {
    const std::vector<std::uint8_t> pk = hex_decode(public_key);
    sha3_256_ctx ctx;  // SHAKE256 shares SHA3-256's rate; nettle names it so
    sha3_256_init(&ctx);
    sha3_256_update(&ctx, pk.size(), pk.data());
    std::array<std::uint8_t, TR_BYTES> tr;
    sha3_256_shake(&ctx, tr.size(), tr.data());
    matches = equal_ignoring_case(private_key_hex.substr(2 * TR_OFFSET, 2 * TR_BYTES), hex_encode(tr));
  }
  if (!matches) throw WalletError("the private key does not belong to this wallet's public key");
}

}  // namespace talvorn
