/*
 * Starts a child on a new pseudo-terminal and drives it from the master side. Reads go through
 * read_some(), which appends to _pending; expect() takes matched text off its front, and wait()
 * hands over the remainder with the exit status. One deadline covers all the reads of a call.
 * _reaped tells the destructor whether _pid still needs a kill and a waitpid.
 */
#include "support/pty_process.h"

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>
#include <thread>

namespace talvorn::test_support {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

PtyProcess::PtyProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const EnvChanges& env) {
  // Everything the child needs is built before the fork: after it, the
  // child calls only what is safe in a copy of a threaded process.
  ExecVectors exec(program, args, env);

  int master = -1;
  _pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (_pid < 0) throw std::system_error(errno, std::generic_category(), "forkpty");
  if (_pid == 0) {
    sigset_t none;
    // The signal mask survives fork and exec, so a signal blocked in the test's thread would stay
    // blocked in the program.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // SIGPIPE at its default, as a shell would start the program, even where
    // the test process has come to ignore it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    // From here on a failure can show only as an exit status: 126 for the directory, 127 for
    // execve.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(exec.argv()[0], exec.argv(), exec.envp());
    ::_exit(127);
  }
  _master = Fd(master);
}

PtyProcess::~PtyProcess() {
  if (!_reaped) {
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
  }
}

// True means the caller may try again, perhaps with nothing new after EINTR; false means the
// deadline, an error or the end.
bool PtyProcess::read_some(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd fd{_master.get(), POLLIN, 0};
  // poll takes a negative time-out as endless, so a deadline already past becomes 0, which still
  // picks up waiting output.
  const int ready = ::poll(&fd, 1, static_cast<int>(std::max<long>(left.count(), 0)));
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buf[4096];
  const ssize_t n = ::read(_master.get(), buf, sizeof buf);
  if (n <= 0) return false;  // EIO once the child's side is closed
  _pending.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string PtyProcess::expect(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Searching before reading also finds text left from an earlier read or split between two.
    // With "a> b> " pending, expect("> ") returns "a> " and keeps "b> " for the next call.
    const std::size_t at = _pending.find(text);
    if (at != std::string::npos) {
      std::string shown = _pending.substr(0, at + text.size());
      _pending.erase(0, at + text.size());
      return shown;
    }
    if (!read_some(deadline)) throw std::runtime_error("terminal never showed '" + text + "'; it showed: " + _pending);
  }
}

void PtyProcess::type(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(_master.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "write to the terminal");
    done += static_cast<std::size_t>(n);
  }
}

ProcessResult PtyProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Draining comes first: a child blocked on writing to a full terminal would not reach its end.
  while (read_some(deadline)) {
  }
  int status = 0;
  for (;;) {
    // The terminal can close before the child ends, so this polls until the same deadline. On a
    // time-out _reaped stays false and the destructor kills the child.
    const pid_t done = ::waitpid(_pid, &status, WNOHANG);
    if (done == _pid) break;
    if (Clock::now() > deadline) throw std::runtime_error("the child did not end; it showed: " + _pending);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  _reaped = true;
  ProcessResult result;
  // A child ended by SIGKILL (9) gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = std::move(_pending);
  _pending.clear();
  return result;
}

unsigned PtyProcess::local_flags() const {
  termios settings;
  if (::tcgetattr(_master.get(), &settings) != 0) {
    throw std::system_error(errno, std::generic_category(), "tcgetattr");
  }
  return settings.c_lflag;
}

}  // namespace talvorn::test_support
