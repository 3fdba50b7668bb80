#pragma once
// SIGINT and SIGTERM as a readable descriptor, so the accept loop sees them
// in its poll instead of in a handler that could run on any thread.

#include "common/fd.h"

namespace talvorn::devnode {

class SignalFd {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread, and so in every thread
  // it starts afterwards: create it before starting any. The signals stay
  // blocked after destruction, so that a second one during shutdown cannot
  // kill the process half-way through it.
  SignalFd();

  int fd() const { return _fd.get(); }
  // The signal number of a pending signal, consumed; 0 when none.
  int take();

 private:
  Fd _fd;
};

}  // namespace talvorn::devnode
