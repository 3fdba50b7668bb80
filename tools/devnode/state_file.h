#pragma once
// The chain's life across restarts: the state file is read once at start,
// written whole once (for a new chain, or to turn a file of the earlier
// format into a log), and then appended to (state_log.h).

#include <cstdint>
#include <string>

#include "devnode/ledger.h"

namespace talvorn::devnode {

struct StoredChain {
  enum class Form { NONE, SNAPSHOT, LOG } form = Form::NONE;  // no file, the earlier format, a log
  Ledger ledger;
  std::uint64_t whole_bytes = 0;  // a log's bytes up to the end of its last whole record
};

// The chain kept at path, replayed under policy. A missing file is a new,
// empty chain; a file that cannot be read, parsed or replayed is a
// WalletError naming the path and what is wrong, never a silent new chain.
// Both formats are read: the log (state_log_format.h) and the whole-file
// snapshot that earlier nodes wrote (state_format.h). Nothing is written.
StoredChain read_state_file(const std::string& path, const Policy& policy);

// read_state_file's ledger.
Ledger load_state_file(const std::string& path, const Policy& policy);

// Replaces the file at path with a log of the ledger's blocks and mempool.
// Throws std::system_error or WalletError; the earlier file is then
// untouched. The parent directory must exist (prepare_state_dir). Returns
// "" when the new file is durable, else why it may not survive a power loss
// (it is in place).
[[nodiscard]] std::string save_state_file(const std::string& path, const Ledger& ledger);

// The whole log text of save_state_file.
std::string format_state_log(const Ledger& ledger);

// Creates the directory that will hold path.
void prepare_state_dir(const std::string& path);

}  // namespace talvorn::devnode
