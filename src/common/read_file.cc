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

constexpr std::size_t STEP = 64 * 1024;

// A regular file's size and one byte more, so that a file that is not
// growing fits the first buffer and its end is seen without growing it: the
// wallet reads its 15 KB file at every start, and a larger buffer costs
// zeroing, wiping and page faults for nothing. Pipes and the like get a step.
std::size_t first_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) return static_cast<std::size_t>(st.st_size) + 1;
  return STEP;
}

// Grown in steps, each step into a fresh secret buffer, so that no
// reallocation leaves an unwiped copy behind. With at_line_end, stops after
// the read that brings the first line end.
SecretString read_up_to(int fd, std::size_t limit, const std::string& what, bool at_line_end) {
  SecretString text;
  std::size_t done = 0;
  while (done < limit) {
    if (done == text.str().size()) {
      SecretString bigger;
      bigger.str().resize(std::min(limit, done == 0 ? first_size(fd) : text.str().size() + STEP));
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

SecretString read_at_most(int fd, std::size_t limit, const std::string& what) {
  return read_up_to(fd, limit, what, false);
}

SecretString read_first_line(int fd, std::size_t limit, const std::string& what) {
  SecretString text = read_up_to(fd, limit, what, true);
  text.str().resize(std::min(text.str().find_first_of("\r\n"), text.str().size()));
  return text;
}

SecretString read_private_first_line(const std::string& path, std::size_t limit, const std::string& what) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) throw_os_error(errno, "open " + what + " " + path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat " + what + " " + path);
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    throw WalletError("refusing " + what + " " + path + ": group or others may read it (mode " +
                      octal_mode(st.st_mode) + ")");
  }
  return read_first_line(fd.get(), limit, what + " " + path);
}

}  // namespace talvorn
