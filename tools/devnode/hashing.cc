/*
 * Feeds the whole input to nettle's SHA3-256 in one update and hex-encodes the 32-byte digest into
 * 64 characters; empty input has a digest too.
 */
#include "devnode/hashing.h"

#include <nettle/sha3.h>

#include <array>
#include <cstdint>

#include "common/hex.h"

namespace talvorn::devnode {

std::string sha3_256_hex(std::string_view bytes) {
  sha3_256_ctx ctx;
  sha3_256_init(&ctx);
  sha3_256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::array<std::uint8_t, SHA3_256_DIGEST_SIZE> digest;
  sha3_256_digest(&ctx, digest.size(), digest.data());
  return hex_encode(digest);
}

}  // namespace talvorn::devnode
