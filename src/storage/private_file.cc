/*
 * Checks a record file in two ways: check_standing looks at the name before something is created
 * or replaced there, while open_own_file opens the file and has check_own_file judge the open
 * descriptor. Both paths end in the same WalletError.
 */
#include "storage/private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "common/errors.h"
#include "common/read_file.h"

namespace talvorn {

void refuse_private_file(std::string_view what, const std::string& path, const std::string& why) {
  throw WalletError("refusing " + std::string(what) + " " + path + ": " + why);
}

void check_own_file(int fd, std::string_view what, const std::string& path) {
  const struct stat st = stat_of(fd, path);
  if (!S_ISREG(st.st_mode)) refuse_private_file(what, path, "it is not a regular file");
  if (const std::string why = why_not_own_private(st); !why.empty()) refuse_private_file(what, path, why);
}

void check_standing(std::string_view what, const std::string& path) {
  struct stat st;
  // lstat describes the link itself; stat would follow it, and the symbolic link test below could
  // not succeed.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) refuse_private_file(what, path, "it is a symbolic link");
  if (!S_ISREG(st.st_mode)) refuse_private_file(what, path, "it is not a regular file");
  if (const std::string why = why_not_own_private(st); !why.empty()) refuse_private_file(what, path, why);
}

Fd open_own_file(std::string_view what, const std::string& path) {
  Fd fd = open_without_waiting(path, O_NOFOLLOW);
  if (!fd.valid()) {
    if (errno == ENOENT) return fd;
    if (errno == ELOOP) refuse_private_file(what, path, "it is a symbolic link");
    if (errno == ENXIO) refuse_private_file(what, path, "it is not a regular file");
    throw_os_error(errno, "open " + path);
  }
  // Testing the descriptor, not the path, means the file judged is the one the caller reads, even
  // if the name is changed meanwhile.
  check_own_file(fd.get(), what, path);
  return fd;
}

}  // namespace talvorn
