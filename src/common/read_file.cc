#include "common/read_file.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "common/errors.h"

namespace talvorn {

SecretString read_at_most(int fd, std::size_t limit, const std::string& what) {
  // Grown in steps, each step into a fresh secret buffer, so that no
  // reallocation leaves an unwiped copy behind.
  constexpr std::size_t kStep = 64 * 1024;
  SecretString text;
  std::size_t done = 0;
  while (done < limit) {
    if (done == text.str().size()) {
      SecretString bigger;
      bigger.str().resize(std::min(limit, text.str().size() + kStep));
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
