#pragma once
// The two ends of one TCP connection as this side sees them, and what the
// kernel lists for the socket at the far end: the wallet decides who it talks
// to by the connection it reached, not by who listened on the port a moment
// before.

#include <sys/types.h>

#include <array>
#include <cstdint>

#include "common/fd.h"

namespace talvorn {

// One end: its address in network order (4 bytes for IPv4, 16 for IPv6; an
// IPv4-mapped IPv6 address is held as the IPv4 address it maps) and port.
struct Endpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint8_t size = 0;
  std::uint16_t port = 0;

  bool operator==(const Endpoint&) const = default;
};

struct ConnectionEnds {
  Endpoint local;
  Endpoint peer;
};

// The socket that holds the peer's end, as the kernel lists it.
struct PeerSocket {
  bool exists = false;  // false: the connection is gone (reset, or never there)
  unsigned state = 0;   // TCP state in the kernel's numbering
  uid_t uid = 0;
  // 0 while no process holds the socket: queued for accept() and not taken
  // yet, or closed by its process.
  std::uint64_t inode = 0;
};

// The kernel's TCP states that matter here.
inline constexpr unsigned TCP_STATE_ESTABLISHED = 1;
inline constexpr unsigned TCP_STATE_SYN_RECV = 3;
inline constexpr unsigned TCP_STATE_CLOSE_WAIT = 8;
inline constexpr unsigned TCP_STATE_LISTEN = 10;

// An address of 4 or 16 bytes in network order, an IPv4-mapped one made the
// IPv4 address it maps, so that both families compare alike.
Endpoint endpoint_of(const std::uint8_t* address, std::size_t size, std::uint16_t port);

// Whether this side of the connection is still established: a connection
// that the other side reset is not, once the reset has come.
bool still_established(const Fd& sock);

// Both ends of the connected socket sock (getsockname, getpeername); throws
// std::system_error, ENOTCONN when the peer has already reset it.
ConnectionEnds connection_ends(const Fd& sock);

}  // namespace talvorn
