#pragma once
// Who listens on a TCP port of this machine, read from the kernel's socket
// tables (the text of /proc/net/tcp and /proc/net/tcp6). Only the parsing
// lives here, apart from any file, so that the tables can be tested as text.

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace talvorn {

// The owners of the sockets of one table (IPv4 or IPv6 rows alike) that
// listen on port at an address a connection to a loopback address could
// reach: 127.0.0.0/8, ::1, ::ffff:127.0.0.0/104, or a wildcard (0.0.0.0, ::).
// One uid per such socket, in the order of the table. The header, rows in
// another state or on another port or address, and lines that do not parse
// are skipped: what cannot be read proves nothing either way.
std::vector<uid_t> loopback_listener_owners(std::string_view table, int port);

// Whether a connection to 127.0.0.1, ::1 or localhost could reach an
// address given as its 4 or 16 bytes in network order.
bool reachable_from_loopback(const std::vector<std::uint8_t>& address);

}  // namespace talvorn
