#include "storage/atomic_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "common/errors.h"
#include "common/fd.h"
#include "common/hex.h"
#include "common/secret.h"
#include "storage/path.h"

namespace talvorn {
namespace {

// A file that the target may not be written through is refused as a plain
// rewrite would refuse it; a missing file is fine. A device, FIFO or socket
// is never replaced by a regular file (nor opened: opening a device can act
// on it); a directory fails the open, as a rewrite in place would.
void check_writable(const std::string& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    throw WalletError("refusing to replace " + target + ": it is not a regular file");
  }
  Fd probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!probe.valid() && errno != ENOENT) throw_os_error(errno, "open " + target);
}

constexpr std::string_view TEMP_MARKER = ".tmp-";
constexpr std::size_t SUFFIX_DIGITS = 16;

// ".<name>.tmp-" in target's directory, split into the directory and the
// prefix of the temporary files' names.
std::pair<std::string, std::string> temp_prefix(const std::string& target) {
  const std::size_t cut = target.rfind('/') + 1;  // 0 when there is no '/'
  // Appended, not "." + ...: GCC 12 at -O3 sees a false overlap (-Wrestrict) in
  // operator+ of a literal and a string.
  std::string prefix = ".";
  prefix.append(target, cut).append(TEMP_MARKER);
  return {target.substr(0, cut), prefix};
}

bool is_suffix(std::string_view s) { return s.size() == SUFFIX_DIGITS && is_lower_hex(s); }

std::string random_suffix() {
  std::array<std::uint8_t, 8> bytes;
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    throw_os_error(errno, "getrandom");
  }
  return hex_encode(bytes);
}

// The new file before it replaces the target. Where the file system allows
// it, the file is created without a name (O_TMPFILE) and is named only once
// it is complete, synced and read back, just before the rename: a writer
// killed before then leaves nothing on disk, not even for the next writer to
// clean up. Elsewhere it is a named file ".<name>.tmp-<16 hex digits>" from
// the start. Either way it is 0600 from its creation, and a named one is
// removed on destruction unless committed.
class TempFile {
 public:
  explicit TempFile(const std::string& target) {
    // Beside the target, so that the rename stays within one file system.
    std::tie(_dir, _prefix) = temp_prefix(target);
    if (!open_unnamed()) open_named();
  }
  ~TempFile() {
    if (!_committed && !_path.empty()) ::unlink(_path.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return _fd.get(); }
  // The name, or a description of the unnamed file, for messages.
  std::string describe() const { return _path.empty() ? "a new file in " + dir() : _path; }
  // Gives an unnamed file its temporary name; a named one keeps its own.
  void name() {
    if (!_path.empty()) return;
    const std::string self = "/proc/self/fd/" + std::to_string(_fd.get());
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string path = _dir + _prefix + random_suffix();
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        _path = path;
        return;
      }
      if (errno != EEXIST) throw_os_error(errno, "link " + describe() + " as " + path);
    }
    throw_os_error(EEXIST, "link " + describe());
  }
  const std::string& path() const { return _path; }
  void commit() { _committed = true; }

 private:
  std::string dir() const { return _dir.empty() ? "." : _dir; }

  // False when the file system (or the kernel) has no unnamed files, or when
  // /proc, through which one is given a name, is missing.
  bool open_unnamed() {
    _fd = Fd(::open(dir().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!_fd.valid()) {
      if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
      throw_os_error(errno, "create a new file in " + dir());
    }
    if (::access(("/proc/self/fd/" + std::to_string(_fd.get())).c_str(), F_OK) != 0) {
      _fd.reset();
      return false;
    }
    return true;
  }

  void open_named() {
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string path = _dir + _prefix + random_suffix();
      _fd = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (_fd.valid()) {
        _path = path;
        return;
      }
      if (errno != EEXIST) throw_os_error(errno, "create " + path);
    }
    throw_os_error(EEXIST, "create " + _dir + _prefix + "*");
  }

  std::string _dir;
  std::string _prefix;
  std::string _path;  // empty while the file has no name
  Fd _fd;
  bool _committed = false;
};

void read_back(const TempFile& tmp, std::size_t size, const ReadBackCheck& check) {
  SecretString back = SecretString::of_size(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(tmp.fd(), back.str().data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "read back " + tmp.describe());
    if (n == 0) throw_os_error(EIO, "read back " + tmp.describe() + " (file is shorter than written)");
    done += static_cast<std::size_t>(n);
  }
  check(back.str());
}

// rename, or with keep_existing the same without replacing a file at to. A
// file system without RENAME_NOREPLACE gets a plain rename after a check.
int move_into_place(const std::string& from, const std::string& to, bool keep_existing) {
  if (!keep_existing) return ::rename(from.c_str(), to.c_str());
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

std::string sync_dir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return describe_os_error(errno, "open directory " + dir);
  if (::fsync(fd.get()) != 0) return describe_os_error(errno, "sync directory " + dir);
  return "";
}

void remove_stale_temp_files(const std::string& target) {
  const auto [dir_prefix, name_prefix] = temp_prefix(target);
  const std::string dir = dir_prefix.empty() ? "." : dir_prefix;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return;  // nothing to clean here; the save reports real trouble itself
  const int dir_fd = ::dirfd(listing.get());
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, name_prefix.size()) != name_prefix || !is_suffix(name.substr(name_prefix.size()))) continue;
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);  // a failure leaves a file a later save retries
  }
}

namespace {

// Writes content to a new file beside temp_for (named as temp_for's
// temporary files are), then renames it to target.
std::string write_and_rename(const std::string& target, const std::string& temp_for, std::string_view content,
                             const ReadBackCheck& check, bool keep_existing) {
  TempFile tmp(temp_for);
  // The umask may have taken bits from the creation mode; set exactly 0600.
  if (::fchmod(tmp.fd(), 0600) != 0) throw_os_error(errno, "chmod " + tmp.describe());
  write_all(tmp.fd(), content, tmp.describe());
  if (::fsync(tmp.fd()) != 0) throw_os_error(errno, "sync " + tmp.describe());
  read_back(tmp, content.size(), check);
  // rename needs a name: an unnamed file gets one only now, for the moment
  // until the rename.
  tmp.name();
  if (move_into_place(tmp.path(), target, keep_existing) != 0)
    throw_os_error(errno, "rename " + tmp.path() + " to " + target);
  tmp.commit();
  // From here the new file is in place: a failure to make the rename durable
  // is no longer a failure of the write, only a weaker promise about power loss.
  return sync_dir(parent_dir(target));
}

// Gives the file at path the further name kept: a hard link, else a copy
// that is whole before it takes the name. nullopt when kept was taken
// meanwhile; otherwise what failed to make the name durable, or "".
std::optional<std::string> link_or_copy(const std::string& path, const std::string& kept, std::string_view content) {
  if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), 0) == 0) {
    // The link shares the file's mode; path is about to be replaced anyway.
    if (::chmod(kept.c_str(), 0600) != 0) {
      const int error = errno;
      (void)::unlink(kept.c_str());  // path still holds the file
      throw_os_error(error, "chmod " + kept);
    }
    return sync_dir(parent_dir(kept));
  }
  if (errno == EEXIST) return std::nullopt;
  if (!no_hard_links(errno)) throw_os_error(errno, "link " + path + " as " + kept);
  const auto same = [&](std::string_view written) {
    if (written != content) throw WalletError("copy of " + path + " read back does not match: " + kept);
  };
  try {
    // Named as path's temporary files are: what a killed copy leaves, path's
    // next writer removes.
    return write_and_rename(kept, path, content, same, true);
  } catch (const std::system_error& e) {
    if (e.code().value() == EEXIST) return std::nullopt;
    throw;
  }
}

}  // namespace

bool no_hard_links(int err) { return err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS; }

ReplaceOutcome replace_file(const std::string& path, std::string_view content, const ReadBackCheck& check,
                            bool may_replace) {
  const std::string target = resolve_links(path);
  check_writable(target);
  return ReplaceOutcome{write_and_rename(target, target, content, check, !may_replace)};
}

std::string keep_under_next_name(const std::string& path, std::string_view suffix, std::string_view content) {
  for (unsigned long n = 1;; ++n) {
    std::string kept = path;
    kept.append(suffix).append(std::to_string(n));
    // Taken names are passed over without a link attempt each.
    struct stat st;
    if (::lstat(kept.c_str(), &st) == 0) continue;
    if (errno != ENOENT) throw_os_error(errno, "stat " + kept);
    const std::optional<std::string> problem = link_or_copy(path, kept, content);
    if (!problem) continue;
    // The old file may lose its own name only once this one is sure to last;
    // as it will not, the name goes again (path still holds the file).
    if (!problem->empty()) {
      (void)::unlink(kept.c_str());
      // Built once, on the way out of the loop.
      // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
      throw WalletError("could not keep " + path + " as " + kept + ": " + *problem);
    }
    return kept;
  }
}

}  // namespace talvorn
