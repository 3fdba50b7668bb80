#pragma once
// One TCP exchange with the node: connect, send a line, read the reply. Every
// operation has its own time-out; failures are std::system_error.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/constants.h"
#include "common/fd.h"

namespace talvorn {

// Tries each address of host (a numeric address, or "localhost" for both
// loopback addresses) in turn, with timeout for each attempt; the
// failure of the last attempt is the error when none accepts.
Fd connect_tcp(const std::string& host, int port, double timeout);

// Sends all of data; a peer that has gone away is an error, not SIGPIPE.
void send_all(const Fd& sock, std::string_view data, double timeout);

// Reads up to MAX_RPC_LINE bytes at a time until a read brings an LF or the
// peer closes; returns the raw bytes. A reply past max_bytes without a line
// break is a WalletError ("node reply exceeds N bytes without a line
// break"). Each receive waits at most timeout, the whole reply at most twice
// that, and, once its first byte has come, the rest at most transfer_timeout
// (ETIMEDOUT otherwise).
std::string receive_reply(const Fd& sock, double timeout, double transfer_timeout,
                          std::size_t max_bytes = MAX_REPLY_BYTES);

}  // namespace talvorn
