#pragma once
// Accounts of one recovery phrase. The phrase's seed xi is account 0, the
// key every wallet made from a phrase has; account N (1 to MAX_ACCOUNT) is
// the key that ML-DSA-87 key generation gives for the 32-byte key of the
// hardened node m/N' of the hierarchical derivation whose master key is
// keyed "ML-DSA-87 seed" (HMAC-SHA512 chains, as hierarchical wallets for
// other curves derive theirs), with xi as the master seed. Only hardened
// children exist: a public key cannot give a child's. Pure: no files, no
// randomness, no key generation.

#include <cstdint>
#include <string_view>

#include "common/constants.h"
#include "common/secret.h"

namespace talvorn {

// The offset of a hardened child's index.
inline constexpr std::uint32_t HARDENED = 0x8000'0000;
// Each account is the hardened child of its own number.
static_assert(MAX_ACCOUNT == HARDENED - 1);
inline constexpr std::string_view ML_DSA_87_MASTER_KEY = "ML-DSA-87 seed";
inline constexpr std::size_t DERIVATION_KEY_BYTES = 32;
inline constexpr std::size_t CHAIN_CODE_BYTES = 32;

// A node of the derivation: its 32-byte key (the key generation seed of the
// node's key pair) and its chain code.
struct DerivationNode {
  SecretBytes key{DERIVATION_KEY_BYTES};
  SecretBytes chain_code{CHAIN_CODE_BYTES};
};

// The master node of seed (16 to 64 bytes): HMAC-SHA512 keyed
// ML_DSA_87_MASTER_KEY over the seed, its left half the key, its right half
// the chain code. WalletError for a seed of another size.
DerivationNode master_node(const SecretBytes& seed);

// The hardened child parent/index' (index from 0 to HARDENED - 1):
// HMAC-SHA512 keyed by the parent's chain code over 0x00, the parent's key
// and the big-endian index + HARDENED, split as master_node's is.
// WalletError for an index above MAX_ACCOUNT.
DerivationNode hardened_child(const DerivationNode& parent, std::uint32_t index);

// The 32-byte key generation seed of account (0 to MAX_ACCOUNT) of the
// phrase whose seed is xi: xi itself for account 0, else the key of
// m/account'. WalletError for an account above MAX_ACCOUNT or an xi that is
// not 32 bytes.
SecretBytes account_seed(const SecretBytes& xi, std::uint32_t account);

}  // namespace talvorn
