#include "storage/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/errors.h"

namespace talvorn {

std::string lock_path_for(const std::string& target) {
  const std::size_t cut = target.rfind('/') + 1;  // 0 when there is no '/'
  return target.substr(0, cut) + "." + target.substr(cut) + ".lock";
}

namespace {

// The lock file, checked: a link, a non-regular file or another user's file
// is refused, as its owner could hold the lock forever.
Fd open_lock_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    if (errno == ELOOP) throw WalletError("refusing lock file " + path + ": it is a symbolic link");
    throw_os_error(errno, "open lock file " + path);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat lock file " + path);
  if (!S_ISREG(st.st_mode)) throw WalletError("refusing lock file " + path + ": it is not a regular file");
  if (st.st_uid != ::geteuid()) {
    throw WalletError("refusing lock file " + path + ": it belongs to another user (uid " + std::to_string(st.st_uid) +
                      ")");
  }
  return fd;
}

// Whether the lock was taken; false only for a non-blocking attempt that
// found it held.
bool take(const Fd& fd, const std::string& path, int operation) {
  while (::flock(fd.get(), operation) != 0) {
    if (errno == EWOULDBLOCK && (operation & LOCK_NB) != 0) return false;
    if (errno != EINTR) throw_os_error(errno, "lock " + path);
  }
  return true;
}

}  // namespace

std::optional<FileLock> FileLock::exclusive_beside(const std::string& target, const LockWait& wait) {
  using Clock = std::chrono::steady_clock;
  std::string path = lock_path_for(target);
  Fd fd = open_lock_file(path);
  // Polled rather than waited on in flock, which has no time limit; a tenth
  // of a second is nothing next to a writer's own run.
  constexpr std::chrono::milliseconds POLL{100};
  const Clock::time_point start = Clock::now();
  bool noticed = false;
  while (!take(fd, path, LOCK_EX | LOCK_NB)) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (waited >= wait.give_up_after) return std::nullopt;
    if (!noticed && waited >= wait.notice_after) {
      noticed = true;
      if (wait.on_notice) wait.on_notice();
    }
    std::this_thread::sleep_for(std::min(POLL, wait.give_up_after - waited));
  }
  return FileLock(std::move(path), std::move(fd));
}

std::optional<FileLock> FileLock::try_exclusive_beside(const std::string& target) {
  std::string path = lock_path_for(target);
  Fd fd = open_lock_file(path);
  if (!take(fd, path, LOCK_EX | LOCK_NB)) return std::nullopt;
  return FileLock(std::move(path), std::move(fd));
}

}  // namespace talvorn
