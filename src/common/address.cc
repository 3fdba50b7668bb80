#include "common/address.h"

#include <nettle/sha3.h>

#include <array>
#include <cstdint>

#include "common/errors.h"
#include "common/hex.h"

namespace talvorn {

std::string derive_address(std::string_view pubkey_hex, std::string_view scheme_id) {
  if (scheme_id.empty()) throw WalletError("missing scheme_id");
  // Checked as it is decoded: a second pass over 5,184 digits at every
  // start is not free.
  std::vector<std::uint8_t> pubkey;
  try {
    pubkey = hex_decode(pubkey_hex);
  } catch (const WalletError&) {
    throw WalletError("invalid pubkey hex");
  }
  const std::uint8_t separator = 0;

  sha3_512_ctx ctx;
  sha3_512_init(&ctx);
  sha3_512_update(&ctx, scheme_id.size(), reinterpret_cast<const std::uint8_t*>(scheme_id.data()));
  sha3_512_update(&ctx, 1, &separator);
  sha3_512_update(&ctx, pubkey.size(), pubkey.data());
  std::array<std::uint8_t, SHA3_512_DIGEST_SIZE> digest;
  sha3_512_digest(&ctx, digest.size(), digest.data());
  return hex_encode(digest);
}

}  // namespace talvorn
