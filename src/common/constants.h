#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/build_info.h"

namespace talvorn {

inline constexpr std::string_view DEFAULT_RPC_HOST = "127.0.0.1";
inline constexpr int DEFAULT_RPC_PORT = 8546;
inline constexpr std::string_view DEFAULT_WALLET_PATH = "data/talvorn.wallet";
inline constexpr std::array<std::string_view, 3> LOOPBACK_HOSTS = {"127.0.0.1", "::1", "localhost"};

// The wallet's label for its signature scheme, also the address scheme id.
inline constexpr std::string_view ML_DSA_87 = "ml-dsa-87";
// liboqs spells the same scheme in upper case.
inline constexpr std::string_view OQS_ML_DSA_87 = "ML-DSA-87";
inline constexpr std::size_t ML_DSA_87_PK_BYTES = 2592;
inline constexpr std::size_t ML_DSA_87_SK_BYTES = 4896;
inline constexpr std::size_t ML_DSA_87_SIG_BYTES = 4627;
// FIPS 204 key generation's seed (ξ): the one random draw of ML-DSA.KeyGen.
inline constexpr std::size_t ML_DSA_87_SEED_BYTES = 32;
// FIPS 204 writes a context string's length in one byte.
inline constexpr std::size_t ML_DSA_87_MAX_CONTEXT_BYTES = 255;
// The accounts of one recovery phrase: 0 (the phrase's own key) to
// MAX_ACCOUNT, the hardened children's indices; checkphrase tries the first
// ACCOUNTS_SEARCHED, one key generation each.
inline constexpr std::uint32_t MAX_ACCOUNT = 0x7fff'ffff;
inline constexpr std::uint32_t ACCOUNTS_SEARCHED = 100;
inline constexpr std::size_t HASH_COMMITTED_ADDRESS_HEX_LEN = 128;
inline constexpr int OQS_SUCCESS = 0;
inline constexpr std::size_t MAX_RPC_LINE = 32768;
// The most of a reply line the wallet reads: a node that streams without
// ever ending its line must not exhaust memory.
inline constexpr std::size_t MAX_REPLY_BYTES = std::size_t{16} << 20;
// Node commands that would carry the private key (or sign with it) on the
// node's side: never sent, whatever asks for them.
inline constexpr std::string_view FORBIDDEN_COMMANDS[] = {"sendtx", "sendtx_hash", "sign_message"};

inline constexpr double DEFAULT_RPC_TIMEOUT = 8.0;
inline constexpr double MINE_RPC_TIMEOUT = 86400.0;
inline constexpr int SEND_ATTEMPTS = 8;
// The highest fee that send and preparetx take from the node's fee_info
// without --fee. Fixed here, never derived from what a node says (a node
// that asks too much names its min_fee too); the development node's minimum
// is 10, so no honest fee level comes near it.
inline constexpr std::int64_t DEFAULT_MAX_FEE = 1000;
// The exit status of a send that the node accepted but whose next nonce could
// not be stored.
inline constexpr int EXIT_ACCEPTED_UNSAVED = 3;
// The exit status of a wait (send --wait, submittx --wait, waittx) that ended
// before the transfer, which the node accepted, had its confirmations: not a
// failure, since paying again would pay twice.
inline constexpr int EXIT_NOT_CONFIRMED = 4;
// How long such a wait lasts without --timeout, in seconds.
inline constexpr std::int64_t DEFAULT_WAIT_TIMEOUT_SECONDS = 600;
// A reader that closed standard output's pipe: the status a death by
// SIGPIPE would give in the shell (128 + 13), without its noise.
inline constexpr int EXIT_BROKEN_PIPE = 141;

inline constexpr std::string_view PROGRAM_NAME = "talvorn-wallet";

}  // namespace talvorn
