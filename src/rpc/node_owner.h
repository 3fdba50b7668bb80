#pragma once
// The token and the wallet's fields go only to a node of the user who runs
// the wallet (or of the account named for it): while the node is down or
// restarting, any local process may listen on its port, take the token and
// answer with a hash of its choosing. So, once connected and before a byte is
// written, the wallet asks the kernel who holds the other end of that very
// connection: a listener that opens just after a look at the port, or one on
// another loopback address, cannot slip in between.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "common/fd.h"
#include "rpc/peer_socket.h"

namespace talvorn {

// Refuses, with a WalletError that names the holder and says what to do,
// when the socket at the other end of the connected sock belongs to a user
// other than the wallet's effective user and other than node_user (a user
// name or a numeric uid, looked up only then; an unknown one is a
// WalletError). where names the node in the message ("127.0.0.1:8546"). A
// connection that the kernel no longer has (reset by a listener that closed)
// is std::system_error ECONNRESET. While the kernel lists the far end
// without an owner yet (queued for accept(), where the kernel gives no uid),
// it asks again, at most for timeout seconds (then ETIMEDOUT). When the
// kernel cannot be asked and the text tables cannot be read, or the far end
// was closed by its process (so that none can read what is sent), nothing
// is refused: the exchange then fails or works as it would have.
void refuse_foreign_peer(const Fd& sock, const std::string& where, const std::optional<std::string>& node_user,
                         double timeout);

// The far end of ends read from /proc/net/tcp and /proc/net/tcp6: what is
// asked where the kernel cannot be asked directly (rpc/peer_diag.h); exists
// is false when the tables do not list it, nullopt when neither can be read.
std::optional<PeerSocket> text_table_peer_socket(const ConnectionEnds& ends);

// The decision over the owners found, for a wallet running as self.
void refuse_foreign_owner(const std::string& where, const std::vector<uid_t>& owners, uid_t self,
                          const std::optional<std::string>& node_user);

}  // namespace talvorn
