#include "app/terminal_prompt.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "app/passphrase_file.h"
#include "common/errors.h"
#include "common/fd.h"
#include "common/text.h"

namespace talvorn {
namespace {

constexpr std::string_view TERMINAL = "to the terminal";

// The signals that end the process, or stop it from the keyboard, when they
// come from outside: each would leave the terminal without echo. Held back
// while echo is off and delivered once it is on again, so that they end the
// process as they would have. Faults (SIGSEGV and the like) cannot wait;
// SIGKILL and SIGSTOP cannot be held; SIGTTIN and SIGTTOU stay free, so that
// a prompt in the background stops until it is brought to the foreground
// instead of changing the terminal under the shell. A signal that is ignored
// would end nothing, and held back it would only interrupt the prompt.
sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  const auto hold = [&set](int signo) {
    struct sigaction now {};
    if (::sigaction(signo, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, signo);
  };
  for (int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF,
                    SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT}) {
    hold(signo);
  }
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) hold(signo);
  return set;
}

// Blocks signals for its lifetime; pending ones are delivered when it ends.
class SignalHold {
 public:
  explicit SignalHold(const sigset_t& set) {
    if (::sigprocmask(SIG_BLOCK, &set, &_saved) != 0) throw_os_error(errno, "block signals");
  }
  ~SignalHold() { ::sigprocmask(SIG_SETMASK, &_saved, nullptr); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t _saved;
};

// Turns the terminal's echo off for its lifetime. Input stays line by line,
// so the terminal's own line editing (backspace) keeps working.
class EchoOff {
 public:
  // Flushing drops what was typed ahead, before the prompt was shown.
  EchoOff(int fd, bool flush) : _fd(fd) {
    if (::tcgetattr(_fd, &_saved) != 0) throw_os_error(errno, "read the terminal's settings");
    termios quiet = _saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (::tcsetattr(_fd, flush ? TCSAFLUSH : TCSANOW, &quiet) != 0) {
      throw_os_error(errno, "turn the terminal's echo off");
    }
  }
  ~EchoOff() { ::tcsetattr(_fd, TCSADRAIN, &_saved); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int _fd;
  termios _saved;
};

// How a line read from the terminal ended.
enum class LineEnd { ENTER, END_OF_INPUT, INTERRUPTED };

// Reads one line into text.
LineEnd read_line(int tty, int signals, SecretString& text) {
  SecretText& buf = text.str();
  buf.resize(MAX_PASSPHRASE_BYTES + 2);  // sized once: no reallocated copies
  std::size_t done = 0;
  while (done < buf.size()) {
    pollfd fds[2] = {{tty, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, "wait for the terminal");
    }
    if ((fds[1].revents & POLLIN) != 0) return LineEnd::INTERRUPTED;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(tty, buf.data() + done, buf.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) throw_os_error(errno, "read from the terminal");
    if (n == 0) break;  // end of input (Ctrl-D) or a hang-up
    done += static_cast<std::size_t>(n);
    if (buf[done - 1] == '\n') break;
  }
  const bool entered = done > 0 && buf[done - 1] == '\n';
  buf.resize(done);
  cut_first_line(text);
  return entered ? LineEnd::ENTER : LineEnd::END_OF_INPUT;
}

// Writes prompt and reads one line; the user's Enter is written when the
// terminal did not echo it.
LineEnd prompt_and_read(int tty, int signals, std::string_view prompt, bool echoed, SecretString& text) {
  write_all(tty, prompt, TERMINAL);
  const LineEnd end = read_line(tty, signals, text);
  if (!echoed) write_all(tty, "\n", TERMINAL);
  return end;
}

// Shows prompt on the terminal and reads one line, with the terminal's echo
// off unless echo is set. On return the echo comes back on first, and only
// then are the held signals delivered.
LineEnd read_on_terminal(const Fd& tty, std::string_view prompt, bool echo, SecretString& text, bool flush = true) {
  const sigset_t held = held_signals();
  const SignalHold hold(held);
  const Fd signals(::signalfd(-1, &held, SFD_CLOEXEC));
  if (!signals.valid()) throw_os_error(errno, "signalfd");
  std::optional<EchoOff> echo_off;
  if (!echo) echo_off.emplace(tty.get(), flush);
  return prompt_and_read(tty.get(), signals.get(), prompt, echo, text);
}

Fd open_terminal(const std::string& no_terminal) {
  Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) throw WalletError(no_terminal);
  return tty;
}

}  // namespace

SecretString ask_on_terminal(std::string_view prompt, std::string_view what, std::string_view file_option) {
  const Fd tty = open_terminal("a " + std::string(what) + " is needed and there is no terminal to ask for it (use " +
                               std::string(file_option) + ")");
  SecretString text;
  if (read_on_terminal(tty, prompt, false, text) == LineEnd::INTERRUPTED) {
    throw WalletError(std::string(what) + " entry interrupted");
  }
  return text;
}

bool confirm_on_terminal(std::string_view question, const std::string& no_terminal) {
  const Fd tty = open_terminal(no_terminal);
  SecretString answer;
  if (read_on_terminal(tty, question, true, answer) == LineEnd::INTERRUPTED) return false;
  const std::string word = ascii_lower(trim(answer.str()));
  return word == "y" || word == "yes";
}

// The signals held and the echo off for a run of hidden answers; the echo
// comes back on before the signals are delivered.
struct Terminal::HiddenState {
  explicit HiddenState(int tty) : held(held_signals()), hold(held), signals(::signalfd(-1, &held, SFD_CLOEXEC)) {
    if (!signals.valid()) throw_os_error(errno, "signalfd");
    echo_off.emplace(tty, true);
  }
  sigset_t held;
  SignalHold hold;
  Fd signals;
  std::optional<EchoOff> echo_off;
};

Terminal::Terminal(const std::string& no_terminal) : _tty(open_terminal(no_terminal)) {}
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;
Terminal::~Terminal() = default;

void Terminal::show(std::string_view text) const { write_all(_tty.get(), text, TERMINAL); }

bool Terminal::ask_hidden(std::string_view prompt, std::string_view what, SecretString& line) {
  LineEnd end = LineEnd::END_OF_INPUT;
  if (_hidden) {
    // Whatever came before the prompt was typed without seeing it.
    if (::tcflush(_tty.get(), TCIFLUSH) != 0) throw_os_error(errno, "drop the terminal's type-ahead");
    end = prompt_and_read(_tty.get(), _hidden->signals.get(), prompt, false, line);
  } else {
    // Lines typed or pasted ahead after the first prompt belong to the
    // dialogue, and are kept.
    end = read_on_terminal(_tty, prompt, false, line, !_asked);
  }
  _asked = true;
  if (end == LineEnd::INTERRUPTED) throw WalletError(std::string(what) + " entry interrupted");
  return end == LineEnd::ENTER;
}

void Terminal::begin_hidden_run() {
  if (!_hidden) _hidden = std::make_unique<HiddenState>(_tty.get());
}

void Terminal::end_hidden_run() { _hidden.reset(); }

}  // namespace talvorn
