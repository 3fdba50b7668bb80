#pragma once
// The node's listening socket, on a loopback address only: the node holds no
// secrets, but it accepts transfers from anyone who can reach it.

#include <string_view>

#include "common/fd.h"

namespace talvorn::devnode {

// Listens on host, which must be 127.0.0.1, ::1 or localhost (taken as
// 127.0.0.1 without asking a resolver, so no name can point elsewhere);
// port 0 lets the kernel pick one. The socket is non-blocking. Throws
// WalletError for any other host, std::system_error when binding fails.
Fd listen_loopback(std::string_view host, int port);

// The port a socket is bound to.
int bound_port(const Fd& socket);

}  // namespace talvorn::devnode
