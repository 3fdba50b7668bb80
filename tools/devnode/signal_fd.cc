/*
 * Blocks SIGINT and SIGTERM, then opens a non-blocking signalfd for them, from which take() reads
 * one signal per call.
 */
#include "devnode/signal_fd.h"

#include <errno.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "common/errors.h"

namespace talvorn::devnode {

SignalFd::SignalFd() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocking comes first: an unblocked signal would still take its default action and end the
  // process. pthread_sigmask returns its error number instead of setting errno.
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) throw_os_error(rc, "block SIGINT and SIGTERM");
  _fd = Fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!_fd.valid()) throw_os_error(errno, "signalfd");
}

int SignalFd::take() {
  signalfd_siginfo info;
  for (;;) {
    const ssize_t n = ::read(_fd.get(), &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace talvorn::devnode
