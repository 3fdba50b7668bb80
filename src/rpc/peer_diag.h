#pragma once
// Who holds the far end of one TCP connection, asked of the kernel over
// sock_diag netlink by the connection's exact addresses and ports: one
// request and one answer, however many sockets the machine has.

#include <cstdint>
#include <optional>

#include "common/fd.h"
#include "rpc/peer_socket.h"

namespace talvorn {

// A sock_diag netlink socket, kept for every question about one connection,
// so that asking again opens and closes nothing more.
class PeerDiag {
 public:
  PeerDiag();

  // The socket at ends.peer whose own peer is ends.local; exists is false
  // when the kernel has no such connection (it was reset, or it holds only
  // a listener there). nullopt when the kernel cannot be asked (no
  // sock_diag, a refused or malformed answer), so that the caller can fall
  // back to the text tables.
  std::optional<PeerSocket> ask(const ConnectionEnds& ends);

 private:
  Fd _fd;
  std::uint32_t _sequence = 0;
};

// One question on a socket of its own.
std::optional<PeerSocket> kernel_peer_socket(const ConnectionEnds& ends);

}  // namespace talvorn
