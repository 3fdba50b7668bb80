#pragma once
// The state file's text: the blocks and the mempool, closed by a SHA3-256
// checksum of everything before it. Accounts are not stored: they follow
// from replaying the blocks (Ledger::replay), which also checks them.
//
//   talvorn-devnode-state 1
//   block HEIGHT HASH PREV_HASH MINER REWARD TRANSFER_COUNT
//   tx TXID FROM TO AMOUNT FEE NONCE          (TRANSFER_COUNT lines)
//   ...
//   mempool COUNT
//   tx TXID FROM TO AMOUNT FEE NONCE          (COUNT lines)
//   sha3-256 CHECKSUM
//
// Every line ends with LF; fields are separated by one blank.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "devnode/chain_types.h"

namespace talvorn::devnode {

struct ChainState {
  std::vector<Block> blocks;
  std::vector<Transfer> mempool;
};

// A state text that is not in the format above, with the line number.
class StateFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string format_state(const std::vector<Block>& blocks, const std::vector<Transfer>& mempool);

// Checks the checksum first, so that any damage is reported as such, then
// the syntax of every line. The chain's own rules are Ledger::replay's job.
ChainState parse_state(std::string_view text);

}  // namespace talvorn::devnode
