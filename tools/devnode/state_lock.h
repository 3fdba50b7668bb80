#pragma once
// A state file has one node. The node holds an exclusive lock beside its
// state file for its whole life, so that a second node started on the same
// file stops at once instead of each saving over the other's chain. The lock
// is on the lock file that the wallet's writers also use (".<name>.lock",
// see storage/file_lock.h), never on the state file, whose inode every save
// replaces; the kernel releases it however the node ends.

#include <string>

#include "storage/file_lock.h"

namespace talvorn::devnode {

using StateLock = FileLock;

// Takes the lock for the state file at path (its directory must exist) and,
// holding it, removes the temporary files that killed nodes left beside the
// file. Throws WalletError "state file PATH is in use by another node" when
// another holds the lock, and when the lock file is a link, not a regular
// file, or another user's; std::system_error for other failures.
StateLock claim_state_file(const std::string& path);

}  // namespace talvorn::devnode
