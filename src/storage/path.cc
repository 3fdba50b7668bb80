#include "storage/path.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "common/errors.h"

namespace talvorn {

std::string normalize_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::string out = absolute ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out.empty() ? "." : out;
}

std::string parent_dir(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

void make_dirs(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw_os_error(ENOTDIR, "create directory " + dir);
  }
  if (dir != "/" && dir != ".") make_dirs(parent_dir(dir));
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return;  // made meanwhile by someone else
    throw_os_error(errno, "create directory " + dir);
  }
  // The umask may have taken bits from 0700, never added any; but a umask
  // that took the owner's own bits would leave a directory we cannot use.
  if (::chmod(dir.c_str(), 0700) != 0) throw_os_error(errno, "chmod " + dir);
}

namespace {

constexpr int MAX_LINKS = 40;

// A link in a sticky directory that others may write is followed only when
// it belongs to the follower or to the directory's owner.
void check_link_in_sticky_dir(const std::string& link) {
  const std::string dir = parent_dir(link);
  struct stat dir_st, link_st;
  if (::stat(dir.c_str(), &dir_st) != 0) throw_os_error(errno, "stat " + dir);
  if ((dir_st.st_mode & S_ISVTX) == 0 || (dir_st.st_mode & S_IWOTH) == 0) return;
  if (::lstat(link.c_str(), &link_st) != 0) throw_os_error(errno, "stat " + link);
  if (link_st.st_uid == ::geteuid() || link_st.st_uid == dir_st.st_uid) return;
  throw WalletError("refusing symbolic link " + link + ": it lies in the world-writable sticky directory " + dir +
                    " and belongs to another user (uid " + std::to_string(link_st.st_uid) + ")");
}

// The target of the link at path; nothing when path is no link or nothing is
// there yet. A small buffer first, grown up to PATH_MAX: most paths are no
// link at all.
std::optional<std::string> link_target(const std::string& path) {
  std::string buf(64, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT) return std::nullopt;
      throw_os_error(errno, "read link " + path);
    }
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() == PATH_MAX) throw_os_error(ENAMETOOLONG, "read link " + path);
    buf.resize(std::min<std::size_t>(buf.size() * 8, PATH_MAX));
  }
}

}  // namespace

std::string resolve_links(std::string path) {
  for (int i = 0; i < MAX_LINKS; ++i) {
    std::optional<std::string> link = link_target(path);
    if (!link) return path;
    check_link_in_sticky_dir(path);
    const std::string& target = *link;
    // A few links at most, each a system call: the temporaries cost nothing.
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
    path = target.front() == '/' ? normalize_path(target) : normalize_path(parent_dir(path) + "/" + target);
  }
  throw_os_error(ELOOP, "resolve " + path);
}

}  // namespace talvorn
