#include "storage/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/errors.h"

namespace talvorn {

std::string lock_path_for(const std::string& target) {
  const std::size_t cut = target.rfind('/') + 1;  // 0 when there is no '/'
  return target.substr(0, cut) + "." + target.substr(cut) + ".lock";
}

FileLock FileLock::exclusive_beside(const std::string& target) {
  std::string path = lock_path_for(target);
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    if (errno == ELOOP) throw WalletError("refusing lock file " + path + ": it is a symbolic link");
    throw_os_error(errno, "open lock file " + path);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat lock file " + path);
  if (!S_ISREG(st.st_mode)) throw WalletError("refusing lock file " + path + ": it is not a regular file");
  if (st.st_uid != ::geteuid()) {
    throw WalletError("refusing lock file " + path + ": it belongs to another user (uid " +
                      std::to_string(st.st_uid) + ")");
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw_os_error(errno, "lock " + path);
  }
  return FileLock(std::move(path), std::move(fd));
}

}  // namespace talvorn
