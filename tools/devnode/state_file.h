#pragma once
// The chain's life across restarts: the state file is read once at start and
// replaced, crash-safely, after every change (see state_format.h).

#include <string>

#include "devnode/ledger.h"

namespace talvorn::devnode {

// The chain kept at path, replayed under policy. A missing file is a new,
// empty chain; a file that cannot be read, parsed or replayed is a
// WalletError naming the path and what is wrong, never a silent new chain.
Ledger load_state_file(const std::string& path, const Policy& policy);

// Replaces the file at path with the ledger's blocks and mempool. Throws
// std::system_error or WalletError; the earlier file is then untouched. The
// parent directory must exist (prepare_state_dir). Returns "" when the new
// file is durable, else why it may not survive a power loss (it is in place).
[[nodiscard]] std::string save_state_file(const std::string& path, const Ledger& ledger);

// Creates the directory that will hold path.
void prepare_state_dir(const std::string& path);

}  // namespace talvorn::devnode
