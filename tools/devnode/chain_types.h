#pragma once
// What the chain records: transfers and the blocks that confirm them, and the
// canonical encodings that give both their identities. The block encoding is
// frozen: a change makes every stored state file invalid. The transfer
// encoding only decides what new signatures are over; stored transfers keep
// the txid they were accepted with (README.md describes both byte by byte).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sign_hash_scheme.h"

namespace talvorn::devnode {

// A transfer as the chain keeps it once its signature has been checked. The
// txid is the sign_hash that the sender signed, so a second signature over
// the same fields is the same transaction.
struct Transfer {
  std::string txid;
  std::string from;
  std::string to;
  std::int64_t amount = 0;
  std::int64_t fee = 0;
  std::int64_t nonce = 0;

  bool operator==(const Transfer&) const = default;
};

struct Block {
  std::int64_t height = 0;
  std::string hash;
  std::string prev_hash;
  std::string miner;
  std::int64_t reward = 0;
  std::vector<Transfer> transfers;

  bool operator==(const Block&) const = default;
};

// The tip before the first block.
inline constexpr std::string_view NO_BLOCK_HASH = "0000000000000000000000000000000000000000000000000000000000000000";

// The network label that wallets put in their files and the transfer hash
// commits to.
inline constexpr std::string_view NETWORK = "mainnet";

// The text that the sender signs: talvorn-tx-v1 (storage/sign_hash_scheme.h)
// on NETWORK. Transfers stored before the network was part of it keep their
// txids: a txid is only ever compared, never recomputed from a stored
// transfer.
std::string transfer_sign_hash(std::string_view from, std::string_view pubkey_hex, std::string_view to,
                               std::int64_t amount, std::int64_t fee, std::int64_t nonce);

// The block's identity; covers every field but hash, each transfer in full.
std::string block_hash(const Block& block);

// 128 lower-case hex digits: the form derive_address produces.
bool is_address(std::string_view text);

// Lower-case hex of exactly digits characters.
bool is_lower_hex(std::string_view text, std::size_t digits);

}  // namespace talvorn::devnode
