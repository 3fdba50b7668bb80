/*
 * Turns blocks into a fixed text and hashes it with SHA3-256, passes transfers to the shared
 * signing scheme, and checks hex text by its exact length and lower-case digits.
 */
#include "devnode/chain_types.h"

#include "common/constants.h"
#include "devnode/hashing.h"
#include "storage/sign_hash_scheme.h"

namespace talvorn::devnode {
namespace {

constexpr std::string_view BLOCK_TAG = "talvorn-devnode-block-v1";

void append_tag(std::string& out, std::string_view tag) {
  out += tag;
  // The zero byte marks where the tag ends and the hashed fields begin.
  out += '\0';
}

}  // namespace

// The wallet's own scheme, so that node and wallet cannot drift apart; the
// tests hold both to the documented vectors and to noble's implementation.
std::string transfer_sign_hash(std::string_view from, std::string_view pubkey_hex, std::string_view to,
                               std::int64_t amount, std::int64_t fee, std::int64_t nonce) {
  return talvorn_tx_v1_hash({NETWORK, from, pubkey_hex, to, amount, fee, nonce});
}

std::string block_hash(const Block& block) {
  std::string encoded;
  append_tag(encoded, BLOCK_TAG);
  // The newlines keep neighbouring numbers apart: reward 5 with 10 transfers and reward 51 with
  // none would otherwise both read "510".
  encoded += std::to_string(block.height) + '\n' + block.prev_hash + '\n' + block.miner + '\n' +
             std::to_string(block.reward) + '\n' + std::to_string(block.transfers.size()) + '\n';
  // Transfers are hashed in stored order, so reordering them changes the block hash.
  for (const Transfer& t : block.transfers) {
    encoded += t.txid + ' ' + t.from + ' ' + t.to + ' ' + std::to_string(t.amount) + ' ' + std::to_string(t.fee) + ' ' +
               std::to_string(t.nonce) + '\n';
  }
  return sha3_256_hex(encoded);
}

// Counts characters, not bytes: 32 bytes need digits = 64. Upper case is refused, so a value has
// one spelling.
bool is_lower_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_address(std::string_view text) { return is_lower_hex(text, HASH_COMMITTED_ADDRESS_HEX_LEN); }

}  // namespace talvorn::devnode
