#pragma once
// The far end of one TCP connection, found in the text of the kernel's
// socket tables (/proc/net/tcp and /proc/net/tcp6), which list every socket
// with its owner. Only the parsing lives here, apart from any file, so that
// the tables can be tested as text.

#include <optional>
#include <string_view>

#include "rpc/peer_socket.h"

namespace talvorn {

// The row (IPv4 or IPv6, an IPv4-mapped address taken as the IPv4 one) of
// the socket whose local end is ends.peer and whose remote end is
// ends.local; nothing when the text holds none. The header, listeners and
// lines that do not parse are skipped: what cannot be read proves nothing.
std::optional<PeerSocket> peer_in_table(std::string_view table, const ConnectionEnds& ends);

}  // namespace talvorn
