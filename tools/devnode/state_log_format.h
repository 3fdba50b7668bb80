#pragma once
// The state log's text: a header line, then one line per change, each closed
// by the SHA3-256 of the line before it, so that a line cut short or never
// written whole is known as such.
//
//   talvorn-devnode-state 2
//   tx TXID FROM TO AMOUNT FEE NONCE CHECK                      (a transfer accepted)
//   block HEIGHT HASH PREV_HASH MINER REWARD TRANSFER_COUNT CHECK (a block mined)
//
// A block confirms the TRANSFER_COUNT transfers logged since the block
// before it, which are all of them (a block takes the whole mempool); the
// transfers after the last block are the mempool. Each fact is written once,
// so the log never needs compacting: appending a change costs the same
// whatever the chain's length.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devnode/chain_types.h"

namespace talvorn::devnode {

inline constexpr std::string_view STATE_LOG_HEADER = "talvorn-devnode-state 2";

// Each with its LF.
std::string transfer_record(const Transfer& transfer);
std::string block_record(const Block& block);

// One record line, without its LF. A block's transfers are left empty and
// transfer_count says how many it confirms.
struct LogRecord {
  bool is_block = false;
  Transfer transfer;
  Block block;
  std::int64_t transfer_count = 0;
};

// nullopt when the line's checksum does not match (a torn or damaged line);
// a StateFormatError "line N: …" when it matches but the line is not a
// record.
std::optional<LogRecord> parse_record(std::string_view line, int number);

}  // namespace talvorn::devnode
