#pragma once
// Raw TEXT RPC exchanges with a node, for tests that need the bytes exactly
// as the node sent them.

#include <string>
#include <string_view>

namespace talvorn::test_support {

// Connects to 127.0.0.1:port, sends bytes as they are (then ends the sending
// side when half_close is set), and returns all that the node sends until it
// closes. Throws std::system_error on a failure or after timeout seconds.
std::string rpc_exchange(int port, std::string_view bytes, double timeout = 10.0, bool half_close = false);

// Reads from a connected socket until the peer closes; as rpc_exchange.
std::string read_to_end(int socket, double timeout = 10.0);

// Sends line and its LF; returns the reply without its LF, or the raw bytes
// when they are not exactly one line.
std::string rpc_call(int port, std::string_view line, double timeout = 10.0);

}  // namespace talvorn::test_support
