#include "common/fd.h"

#include <unistd.h>

namespace talvorn {

void Fd::reset() noexcept {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace talvorn
