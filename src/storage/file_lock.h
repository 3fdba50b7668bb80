#pragma once
// An exclusive advisory lock that serialises the writers of one file. It
// lives on a separate lock file beside the target, never on the target
// itself: the target's inode is replaced by every crash-safe save, and a lock
// on a replaced inode would no longer exclude anyone. The kernel drops the
// lock when the holder exits, however it exits (kill -9 included); the lock
// file stays behind, empty, and is reused.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/fd.h"

namespace talvorn {

// How long a writer waits for a lock that another process holds, and what it
// says meanwhile: nobody should wait silently, or for ever.
struct LockWait {
  // Once the wait has lasted this long, on_notice is called, once.
  std::chrono::milliseconds notice_after{1000};
  // The wait ends unsuccessfully after this long.
  std::chrono::milliseconds give_up_after{60000};
  std::function<void()> on_notice;
};

class FileLock {
 public:
  // Waits until the lock on ".<name>.lock" beside target is ours, or returns
  // nullopt once wait.give_up_after has passed without it. The lock file is
  // created 0600 when missing; one that is a link, not a regular file, or
  // owned by another user is refused (WalletError), as that user could hold
  // it forever. Other failures are std::system_error.
  [[nodiscard]] static std::optional<FileLock> exclusive_beside(const std::string& target, const LockWait& wait);

  // As exclusive_beside, but returns nullopt at once when another holds the
  // lock: for a holder that keeps it for a long time, such as a server.
  [[nodiscard]] static std::optional<FileLock> try_exclusive_beside(const std::string& target);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::string& path() const { return _path; }

 private:
  FileLock(std::string path, Fd fd) : _path(std::move(path)), _fd(std::move(fd)) {}

  std::string _path;
  Fd _fd;  // the lock goes with the descriptor
};

// ".<name>.lock" in target's directory.
std::string lock_path_for(const std::string& target);

}  // namespace talvorn
