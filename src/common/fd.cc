#include "common/fd.h"

#include <unistd.h>

namespace talvorn {

void Fd::reset() noexcept {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
}

}  // namespace talvorn
