#pragma once
// The state log open for appending: one record per change, each synced to
// disk before the change is answered (state_log_format.h has the records).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/fd.h"

namespace talvorn::devnode {

class StateLog {
 public:
  // Opens the log at path, whose records end at whole_bytes (nullopt: at its
  // end): anything after them (a torn last record) is cut off first. Throws
  // std::system_error.
  StateLog(std::string path, std::optional<std::uint64_t> whole_bytes);

  // Appends one record and syncs it. When that fails the log is cut back
  // to where it was, so the next record follows a whole one, and
  // std::system_error is thrown; when even that fails, every later append
  // is refused too (WalletError), since the log's end is no longer known.
  void append(std::string_view record);

 private:
  std::string _path;
  Fd _fd;
  std::uint64_t _size = 0;
  bool _broken = false;
};

}  // namespace talvorn::devnode
