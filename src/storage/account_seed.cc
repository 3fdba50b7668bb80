/*
 * Turns one 32-byte seed and an account number into the seed of that account's key pair, going one
 * step down a tree of HMAC-SHA512 outputs. account_seed checks its inputs, feeds master_node's
 * result to hardened_child and keeps only the child's key; both build their nodes through node_of.
 * No state outlives a call, so equal inputs give equal seeds, and changing the bytes that are
 * hashed would change the keys of existing accounts.
 */
#include "storage/account_seed.h"

#include <nettle/hmac.h>

#include <algorithm>
#include <string>

#include "common/constants.h"
#include "common/errors.h"

namespace talvorn {
namespace {

constexpr std::size_t MIN_MASTER_SEED_BYTES = 16;
constexpr std::size_t MAX_MASTER_SEED_BYTES = 64;

// HMAC-SHA512 of data under key, cut into a node: the context and the
// digest hold key material and are wiped.
DerivationNode node_of(const std::uint8_t* key, std::size_t key_size, const std::uint8_t* data, std::size_t size) {
  hmac_sha512_ctx ctx;
  hmac_sha512_set_key(&ctx, key_size, key);
  hmac_sha512_update(&ctx, size, data);
  SecretBytes digest(SHA512_DIGEST_SIZE);
  hmac_sha512_digest(&ctx, digest.size(), digest.data());
  // Nettle's digest call leaves the context ready for another message under the same key, so
  // key-derived state remains in it until this wipe.
  secure_wipe(&ctx, sizeof ctx);
  DerivationNode node;
  // Bytes 0 to 31 of the 64-byte digest become the key, bytes 32 to 63 the chain code.
  std::copy_n(digest.data(), DERIVATION_KEY_BYTES, node.key.data());
  std::copy_n(digest.data() + DERIVATION_KEY_BYTES, CHAIN_CODE_BYTES, node.chain_code.data());
  return node;
}

}  // namespace

DerivationNode master_node(const SecretBytes& seed) {
  if (seed.size() < MIN_MASTER_SEED_BYTES || seed.size() > MAX_MASTER_SEED_BYTES) {
    throw WalletError("a derivation seed has " + std::to_string(MIN_MASTER_SEED_BYTES) + " to " +
                      std::to_string(MAX_MASTER_SEED_BYTES) + " bytes, not " + std::to_string(seed.size()));
  }
  // The length comes from the view, so the key is the 14 characters without a terminating NUL.
  const auto* const master_key = reinterpret_cast<const std::uint8_t*>(ML_DSA_87_MASTER_KEY.data());
  return node_of(master_key, ML_DSA_87_MASTER_KEY.size(), seed.data(), seed.size());
}

DerivationNode hardened_child(const DerivationNode& parent, std::uint32_t index) {
  // With the top bit already set, the OR below would change nothing, and 0x80000001 would give the
  // same node as 1.
  if (index >= HARDENED) {
    throw WalletError("a hardened child index is at most " + std::to_string(HARDENED - 1) + ", not " +
                      std::to_string(index));
  }
  // 0x00, the parent's key, the index with the hardened bit, big-endian.
  SecretBytes data(1 + DERIVATION_KEY_BYTES + 4);
  std::copy_n(parent.key.data(), DERIVATION_KEY_BYTES, data.data() + 1);
  const std::uint32_t hardened = index | HARDENED;
  for (std::size_t k = 0; k < 4; ++k) {
    // Index 1 becomes 0x80000001 and is written as 80 00 00 01.
    data.data()[1 + DERIVATION_KEY_BYTES + k] = static_cast<std::uint8_t>(hardened >> (24 - 8 * k));
  }
  return node_of(parent.chain_code.data(), CHAIN_CODE_BYTES, data.data(), data.size());
}

SecretBytes account_seed(const SecretBytes& xi, std::uint32_t account) {
  if (xi.size() != ML_DSA_87_SEED_BYTES) {
    throw WalletError("an account is derived from a seed of " + std::to_string(ML_DSA_87_SEED_BYTES) + " bytes, not " +
                      std::to_string(xi.size()));
  }
  if (account > MAX_ACCOUNT) {
    throw WalletError("an account is a number from 0 to " + std::to_string(MAX_ACCOUNT) + ", not " +
                      std::to_string(account));
  }
  // Returns before any hashing, so no account uses the node m/0'; the caller gets its own copy of
  // xi.
  if (account == 0) {
    SecretBytes seed(xi.size());
    std::copy_n(xi.data(), xi.size(), seed.data());
    return seed;
  }
  DerivationNode child = hardened_child(master_node(xi), account);
  // A member of a local is not moved implicitly on return, hence the std::move.
  return std::move(child.key);
}

}  // namespace talvorn
