#include "common/read_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "common/errors.h"
#include "common/fd.h"
#include "common/text.h"

namespace talvorn {

namespace {

constexpr std::size_t STEP = std::size_t{64} * 1024;

// A regular file's size and one byte more, so that a file that is not
// growing fits the first buffer and its end is seen without growing it: a
// larger buffer is zeroed and wiped for nothing. Pipes and the like get a
// step.
std::size_t first_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) return static_cast<std::size_t>(st.st_size) + 1;
  return STEP;
}

// Grown in steps, each step into a fresh secret buffer, so that no
// reallocation leaves an unwiped copy behind. With at_line_end, stops after
// the read that brings the first line end.
SecretString read_up_to(int fd, std::size_t limit, const std::string& what, bool at_line_end) {
  SecretString text = SecretString::of_size(std::min(limit, first_size(fd)));
  std::size_t done = 0;
  while (done < limit) {
    if (done == text.str().size()) {
      SecretString bigger = SecretString::of_size(std::min(limit, done + STEP));
      std::copy_n(text.str().data(), done, bigger.str().data());
      text = std::move(bigger);
    }
    const ssize_t n = ::read(fd, text.str().data() + done, text.str().size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "read " + what);
    if (n == 0) break;
    const std::string_view fresh(text.str().data() + done, static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
    if (at_line_end && fresh.find_first_of("\r\n") != std::string_view::npos) break;
  }
  text.str().resize(done);
  return text;
}

}  // namespace

Fd open_without_waiting(const std::string& path, int extra_flags) {
  return Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extra_flags));
}

struct stat stat_of(int fd, const std::string& what) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw_os_error(errno, "stat " + what);
  return st;
}

std::string why_not_own_private(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "group or others may write it (mode " + octal_mode(st.st_mode) + ")";
  return "";
}

SecretString read_at_most(int fd, std::size_t limit, const std::string& what) {
  return read_up_to(fd, limit, what, false);
}

SecretString read_first_line(int fd, std::size_t limit, const std::string& what) {
  SecretString text = read_up_to(fd, limit, what, true);
  text.str().resize(std::min(text.str().find_first_of("\r\n"), text.str().size()));
  return text;
}

namespace {

// A pipe that this process was handed (a shell's process substitution,
// <(pass show talvorn), reached as /dev/fd/N, or standard input): its writer
// is already there. Told apart from a named FIFO in the file system, which
// anyone who may write its directory can plant and which blocks until a
// writer comes, by what the kernel calls the descriptor.
bool is_handed_over_pipe(int fd, const struct stat& st) {
  if (!S_ISFIFO(st.st_mode)) return false;
  char target[64] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 && std::string_view(target, static_cast<std::size_t>(n)).starts_with("pipe:");
}

}  // namespace

SecretString read_private_first_line(const std::string& path, std::size_t limit, const std::string& what) {
  // Non-blocking, so that opening a FIFO without a writer returns at once
  // (to be refused) instead of waiting for ever.
  const Fd fd = open_without_waiting(path);
  if (!fd.valid()) throw_os_error(errno, "open " + what + " " + path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat " + what + " " + path);
  const std::string refusing = "refusing " + what + " " + path + ": ";
  if (!S_ISREG(st.st_mode) && !is_handed_over_pipe(fd.get(), st)) {
    throw WalletError(refusing + "it is not a regular file");
  }
  // One that others may rewrite is no better than one they may read: they
  // could put their own token or passphrase in it.
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    throw WalletError(refusing + "group or others may read it (mode " + octal_mode(st.st_mode) + ")");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw WalletError(refusing + "group or others may write it (mode " + octal_mode(st.st_mode) + ")");
  }
  // A handed-over pipe is read as it comes, like any pipe.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw_os_error(errno, "read " + what + " " + path);
  }
  return read_first_line(fd.get(), limit, what + " " + path);
}

}  // namespace talvorn
