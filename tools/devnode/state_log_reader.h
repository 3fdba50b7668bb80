#pragma once
// Reads a state log (state_log_format.h) as a stream, a line at a time, so
// that loading holds the chain and no copy of the file.

#include <cstdint>
#include <string>

#include "devnode/ledger.h"

namespace talvorn::devnode {

struct ReadLog {
  Ledger ledger;
  // The bytes up to the end of the last whole record. A last line cut short
  // or damaged (a write that a crash interrupted: it was never answered) is
  // left out of the chain, and the log is cut back to here before anything
  // is appended.
  std::uint64_t whole_bytes = 0;
};

// fd is at the start of the file, whose first line is STATE_LOG_HEADER.
// Throws StateFormatError "line N: …" for damage before the last line and
// Rejected for a chain whose rules do not hold; std::system_error when the
// file cannot be read.
ReadLog read_state_log(int fd, const Policy& policy, const std::string& what);

}  // namespace talvorn::devnode
