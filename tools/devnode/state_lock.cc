#include "devnode/state_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/errors.h"
#include "storage/atomic_file.h"
#include "storage/file_lock.h"
#include "storage/path.h"

namespace talvorn::devnode {
namespace {

// As FileLock opens its lock file; that one waits for the lock, while a
// node must not wait for another node's whole life.
Fd open_lock_file(const std::string& lock_path) {
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    if (errno == ELOOP) throw WalletError("refusing lock file " + lock_path + ": it is a symbolic link");
    throw_os_error(errno, "open lock file " + lock_path);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat lock file " + lock_path);
  if (!S_ISREG(st.st_mode)) throw WalletError("refusing lock file " + lock_path + ": it is not a regular file");
  if (st.st_uid != ::geteuid()) {
    throw WalletError("refusing lock file " + lock_path + ": it belongs to another user (uid " +
                      std::to_string(st.st_uid) + ")");
  }
  return fd;
}

}  // namespace

StateLock claim_state_file(const std::string& path) {
  // The file that saves replace, so that two names for one file share a lock.
  const std::string target = resolve_links(normalize_path(path));
  const std::string lock_path = lock_path_for(target);
  Fd fd = open_lock_file(lock_path);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw WalletError("state file " + path + " is in use by another node");
    if (errno != EINTR) throw_os_error(errno, "lock " + lock_path);
  }
  remove_stale_temp_files(target);
  return StateLock(std::move(fd));
}

}  // namespace talvorn::devnode
