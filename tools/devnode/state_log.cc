/*
 * Holds the log's descriptor and, in _size, the length of its synced records: the constructor
 * settles that length, and append() either moves it forward after a sync or cuts the file back to
 * it.
 */
#include "devnode/state_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "common/errors.h"

namespace talvorn::devnode {

StateLog::StateLog(std::string path, std::optional<std::uint64_t> whole_bytes)
    : _path(std::move(path)), _fd(::open(_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)) {
  if (!_fd.valid()) throw_os_error(errno, "open state file " + _path);
  struct stat st;
  if (::fstat(_fd.get(), &st) != 0) throw_os_error(errno, "stat state file " + _path);
  _size = whole_bytes.value_or(static_cast<std::uint64_t>(st.st_size));
  if (static_cast<std::uint64_t>(st.st_size) == _size) return;
  if (::ftruncate(_fd.get(), static_cast<off_t>(_size)) != 0 || ::fsync(_fd.get()) != 0) {
    throw_os_error(errno, "cut the torn end of state file " + _path);
  }
}

void StateLog::append(std::string_view record) {
  if (_broken) {
    throw WalletError("state file " + _path + ": an earlier write could not be undone; restart the node");
  }
  try {
    write_all(_fd.get(), record, "state file " + _path);
    if (::fdatasync(_fd.get()) != 0) throw_os_error(errno, "sync state file " + _path);
  } catch (const std::system_error&) {
    // With _size at 500 and a 200-byte record that stops after 80, the file is cut from 580 back
    // to 500; O_APPEND then puts the next record there without a seek.
    if (::ftruncate(_fd.get(), static_cast<off_t>(_size)) != 0) _broken = true;
    throw;
  }
  _size += record.size();
}

}  // namespace talvorn::devnode
