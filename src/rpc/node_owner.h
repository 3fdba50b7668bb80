#pragma once
// The token and the wallet's fields go only to a node of the user who runs
// the wallet (or of the account named for it): while the node is down or
// restarting, any local process may listen on its port, take the token and
// answer with a hash of its choosing. So, before a connection, the owners of
// the sockets listening on the port are looked up in the kernel's tables.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace talvorn {

// Refuses, with a WalletError that names the holder and says what to do,
// when a socket listening on port at a loopback or wildcard address belongs
// to a user other than the wallet's effective user and other than node_user
// (a user name or a numeric uid, looked up only then; an unknown one is a
// WalletError). where names the node in the message ("127.0.0.1:8546"). When
// the owners cannot be found (no such tables on this system, unreadable, no
// listener there), nothing is refused: the connection then fails or works
// as it would have.
void refuse_foreign_listener(const std::string& where, int port, const std::optional<std::string>& node_user);

// The owners of the sockets listening on port at a loopback or wildcard
// address, read from /proc/net/tcp and /proc/net/tcp6: what is asked where
// the kernel cannot be asked directly (rpc/listener_diag.h).
std::vector<uid_t> text_table_listener_owners(int port);

// The decision over the owners found, for a wallet running as self.
void refuse_foreign_owner(const std::string& where, const std::vector<uid_t>& owners, uid_t self,
                          const std::optional<std::string>& node_user);

}  // namespace talvorn
