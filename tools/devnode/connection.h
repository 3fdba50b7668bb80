#pragma once
// One client connection: one request line in, one reply line out, closed.

#include <chrono>
#include <string>

#include "common/fd.h"
#include "devnode/request_handler.h"

namespace talvorn::devnode {

// Reads the request (at most MAX_RPC_LINE bytes before the LF; an end of
// stream also ends it), answers it through handler and closes. A client
// that has not sent its line within idle_timeout is dropped, as is every
// client still sending once stop_fd becomes readable. Never throws for what
// the client does. Returns what the log line says after "devnode: " (the
// command word and the outcome), or "" when there is nothing to say.
std::string serve_connection(Fd client, RequestHandler& handler, std::chrono::milliseconds idle_timeout, int stop_fd);

}  // namespace talvorn::devnode
