#include "common/address.h"

#include <nettle/sha3.h>

#include <array>
#include <cstdint>
#include <span>

#include "common/errors.h"
#include "common/hex.h"

namespace talvorn {

namespace {

// SHA3-512 absorbs 72 bytes at a time: the key is decoded and hashed a few
// blocks at a time on the stack, never held whole as bytes.
constexpr std::size_t CHUNK_BYTES = std::size_t{8} * SHA3_512_BLOCK_SIZE;

}  // namespace

std::string derive_address(std::string_view pubkey_hex, std::string_view scheme_id) {
  if (scheme_id.empty()) throw WalletError("missing scheme_id");
  if (pubkey_hex.empty() || pubkey_hex.size() % 2 != 0) throw WalletError("invalid pubkey hex");
  const std::uint8_t separator = 0;

  sha3_512_ctx ctx;
  sha3_512_init(&ctx);
  sha3_512_update(&ctx, scheme_id.size(), reinterpret_cast<const std::uint8_t*>(scheme_id.data()));
  sha3_512_update(&ctx, 1, &separator);
  // Checked as it is decoded: a second pass over 5,184 digits at every
  // start is not free.
  std::array<std::uint8_t, CHUNK_BYTES> chunk;
  for (std::size_t at = 0; at < pubkey_hex.size(); at += 2 * chunk.size()) {
    const std::string_view digits = pubkey_hex.substr(at, 2 * chunk.size());
    const std::span<std::uint8_t> bytes(chunk.data(), digits.size() / 2);
    if (!hex_decode_to(digits, bytes)) throw WalletError("invalid pubkey hex");
    sha3_512_update(&ctx, bytes.size(), bytes.data());
  }
  std::array<std::uint8_t, SHA3_512_DIGEST_SIZE> digest;
  sha3_512_digest(&ctx, digest.size(), digest.data());
  return hex_encode(digest);
}

}  // namespace talvorn
