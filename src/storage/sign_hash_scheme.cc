#include "storage/sign_hash_scheme.h"

#include <nettle/sha3.h>

#include <array>

#include "common/errors.h"
#include "common/hex.h"
#include "common/text.h"

namespace talvorn {
namespace {

void absorb(sha3_256_ctx& ctx, std::string_view bytes) {
  sha3_256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

// A node's text in a message: at most 64 characters, printable ASCII only,
// so that a hostile reply cannot fill or drive the user's terminal.
std::string shown_excerpt(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 64)) shown += c > 0x20 && c < 0x7f ? c : '?';
  return text.size() > 64 ? shown + "..." : shown;
}

}  // namespace

// The network is hashed so that a transfer signed for one network cannot be
// replayed on another; the public key, so that the signature names the key
// that must verify it; the rest are the transfer itself.
std::string talvorn_tx_v1_hash(const TransferFields& fields) {
  sha3_256_ctx ctx;
  sha3_256_init(&ctx);
  absorb(ctx, SIGN_HASH_SCHEME_V1);
  absorb(ctx, std::string_view("\0", 1));
  const std::string key = ascii_lower(fields.public_key);
  const std::string amount = std::to_string(fields.amount);
  const std::string fee = std::to_string(fields.fee);
  const std::string nonce = std::to_string(fields.nonce);
  const std::array<std::string_view, 7> parts = {fields.network, fields.from, key, fields.to, amount, fee, nonce};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) absorb(ctx, "\n");
    absorb(ctx, parts[i]);
  }
  std::array<std::uint8_t, SHA3_256_DIGEST_SIZE> digest;
  sha3_256_digest(&ctx, digest.size(), digest.data());
  return hex_encode(digest);
}

std::optional<std::string> recompute_sign_hash(std::string_view scheme, const TransferFields& fields) {
  if (scheme == SIGN_HASH_SCHEME_V1) return talvorn_tx_v1_hash(fields);
  return std::nullopt;
}

std::string unknown_scheme_named(std::string_view scheme) {
  const std::string named = scheme.empty() ? "an empty sign_hash_scheme" : "sign_hash_scheme " + shown_excerpt(scheme);
  return named + ", which this wallet does not know";
}

bool proves(const TransferFields& transfer, std::string_view sign_hash, const std::optional<std::string>& scheme,
            const SignHashRefusal& refusal) {
  const std::optional<std::string> expected = scheme ? recompute_sign_hash(*scheme, transfer) : std::nullopt;
  if (!expected) return false;
  if (sign_hash != *expected) {
    throw WalletError(std::string(refusal.mismatch) + " (" + *scheme + " gives " + *expected + " for its fields, not " +
                      shown_excerpt(sign_hash) + "); " + std::string(refusal.undone));
  }
  return true;
}

}  // namespace talvorn
