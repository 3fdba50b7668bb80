#pragma once
// The agent's Unix socket from both ends: the agent listens at its place,
// replacing a socket that no process listens on any more; a client connects
// and trusts only an agent of its own uid. One request line and one reply
// line per connection, each read against a deadline, so that a peer that
// stalls or dies holds nobody up for long.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/agent_place.h"
#include "common/fd.h"

namespace talvorn {

// The uid of the process at the other end of a connected Unix socket
// (SO_PEERCRED: who connected, or who listens).
uid_t peer_uid(int fd);

// A listening socket, and the file it is bound to (by device and inode).
struct AgentListener {
  Fd fd;
  dev_t dev = 0;
  ino_t ino = 0;
};

// A listening socket at place, created 0600 in its directory (made when
// missing). A socket there that nobody listens on (its agent killed) is
// removed first; one that answers belongs to a running agent: WalletError.
// From the look at the old socket to listen(), a lock beside the socket
// keeps out another unlock of the same wallet, which would otherwise remove
// this agent's new socket as the stale one and leave it unreachable.
AgentListener listen_at(const AgentPlace& place);
// Removes the socket of place, as the agent does when it ends, under the
// same lock and only while the name is still the listener's own file.
void remove_socket(const AgentPlace& place, const AgentListener& listener);

// A connection to the agent at place, or nullopt when none listens there
// (no directory, no socket, or a socket left by an agent that is gone).
// WalletError for a directory that fails its check, or an agent of another
// uid.
std::optional<Fd> connect_to(const AgentPlace& place);

// Writes line and LF, without SIGPIPE; false when the peer is gone.
bool send_line(int fd, std::string_view line);
// One line without its LF, read within timeout_ms in all; nullopt on a
// time-out, an end or error before the LF, or a line longer than
// MAX_AGENT_LINE.
std::optional<std::string> read_line(int fd, int timeout_ms);

}  // namespace talvorn
