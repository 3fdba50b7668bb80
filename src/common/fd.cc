#include "common/fd.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include "common/errors.h"

namespace talvorn {

void Fd::reset() noexcept {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
}

void write_all(int fd, std::string_view data, std::string_view what) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "write " + std::string(what));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace talvorn
