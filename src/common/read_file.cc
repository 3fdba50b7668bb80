#include "common/read_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/errors.h"

namespace talvorn {

namespace {

constexpr std::size_t kStep = 64 * 1024;

// A regular file's size and one byte more, so that a file that is not
// growing fits the first buffer and its end is seen without growing it: the
// wallet reads its 15 KB file at every start, and a larger buffer costs
// zeroing, wiping and page faults for nothing. Pipes and the like get a step.
std::size_t first_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) return static_cast<std::size_t>(st.st_size) + 1;
  return kStep;
}

}  // namespace

SecretString read_at_most(int fd, std::size_t limit, const std::string& what) {
  // Grown in steps, each step into a fresh secret buffer, so that no
  // reallocation leaves an unwiped copy behind.
  SecretString text;
  std::size_t done = 0;
  while (done < limit) {
    if (done == text.str().size()) {
      SecretString bigger;
      bigger.str().resize(std::min(limit, done == 0 ? first_size(fd) : text.str().size() + kStep));
      std::copy_n(text.str().data(), done, bigger.str().data());
      text = std::move(bigger);
    }
    const ssize_t n = ::read(fd, text.str().data() + done, text.str().size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "read " + what);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.str().resize(done);
  return text;
}

}  // namespace talvorn
