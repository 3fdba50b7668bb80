#pragma once
// Who listens on a TCP port, asked of the kernel over sock_diag netlink, as
// ss(8) asks it: the kernel answers for listening sockets alone, where the
// text tables list every socket (thousands of TIME_WAIT rows on a machine
// that makes many short connections, as the wallet and its node do).

#include <sys/types.h>

#include <optional>
#include <vector>

namespace talvorn {

// The owners of the IPv4 and IPv6 TCP sockets listening on port at an
// address a connection to a loopback address could reach (see
// reachable_from_loopback), one uid per socket; nullopt when the kernel
// cannot be asked (no sock_diag, a refused or malformed answer), so that the
// caller can fall back to the text tables.
std::optional<std::vector<uid_t>> kernel_listener_owners(int port);

}  // namespace talvorn
