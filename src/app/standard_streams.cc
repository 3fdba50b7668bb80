#include "app/standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "common/terminal_text.h"

namespace talvorn {

void occupy_closed_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, as the ones below it are open.
    const int null_fd = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

// signal fails only for a signal number that does not exist.
void ignore_broken_pipe_signal() { (void)::signal(SIGPIPE, SIG_IGN); }

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int write_line(std::FILE* stream, std::string_view text) {
  if (is_terminal(stream)) return write_line_as_is(stream, terminal_safe(text));
  return write_line_as_is(stream, text);
}

int write_line_as_is(std::FILE* stream, std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fputc('\n', stream) == EOF ||
      std::fflush(stream) == EOF) {
    return errno != 0 ? errno : EIO;
  }
  return 0;
}

void write_notice(std::FILE* stream, std::string_view text) { (void)write_line(stream, text); }

}  // namespace talvorn
