#include "devnode/connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <system_error>

#include "common/constants.h"
#include "rpc/socket.h"

namespace talvorn::devnode {
namespace {

using Clock = std::chrono::steady_clock;

// What a refused client may still send after its reply, read and dropped so
// that the close does not reset the connection before the reply arrives.
constexpr std::size_t kMaxDrainBytes = std::size_t{1} << 20;
constexpr auto kMaxDrainTime = std::chrono::seconds(2);

enum class Wait { kReady, kTimeout, kStopped };

Wait wait_readable(int fd, int stop_fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::kTimeout;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int rc = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (rc < 0 && errno != EINTR) return Wait::kStopped;  // cannot wait: give up on the client
    if (rc > 0 && fds[1].revents != 0) return Wait::kStopped;
    if (rc > 0) return Wait::kReady;
  }
}

enum class Read { kLine, kOversize, kEmpty, kTimeout, kStopped, kFailed };

// Fills line with the bytes before the first LF (or before the end of the
// stream), never holding more than MAX_RPC_LINE + 1 bytes.
Read read_request(int fd, int stop_fd, Clock::time_point deadline, std::string& line) {
  constexpr std::size_t kLimit = MAX_RPC_LINE + 1;  // room for a full line and its LF
  line.clear();
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, kLimit - line.size()), 0);
    if (n > 0) {
      const std::size_t old_size = line.size();
      line.append(chunk, static_cast<std::size_t>(n));
      const std::size_t lf = line.find('\n', old_size);
      if (lf != std::string::npos) {
        line.resize(lf);
        return Read::kLine;
      }
      if (line.size() == kLimit) return Read::kOversize;
    } else if (n == 0) {
      if (line.empty()) return Read::kEmpty;
      return line.size() > MAX_RPC_LINE ? Read::kOversize : Read::kLine;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Wait w = wait_readable(fd, stop_fd, deadline); w != Wait::kReady) {
        return w == Wait::kTimeout ? Read::kTimeout : Read::kStopped;
      }
    } else if (errno != EINTR) {
      return Read::kFailed;
    }
  }
}

// Reads and drops what the client still sends, until it closes, a limit is
// reached, or the node stops.
void drain(int fd, int stop_fd, Clock::time_point deadline) {
  ::shutdown(fd, SHUT_WR);
  char chunk[8192];
  std::size_t total = 0;
  while (total < kMaxDrainBytes) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return;
    if (n > 0) {
      total += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (wait_readable(fd, stop_fd, deadline) != Wait::kReady) return;
    } else if (errno != EINTR) {
      return;
    }
  }
}

double seconds(std::chrono::milliseconds ms) { return std::chrono::duration<double>(ms).count(); }

}  // namespace

std::string serve_connection(Fd client, RequestHandler& handler, std::chrono::milliseconds idle_timeout, int stop_fd) {
  std::string line;
  const Read read = read_request(client.get(), stop_fd, Clock::now() + idle_timeout, line);
  switch (read) {
    case Read::kEmpty:
    case Read::kFailed:
      return "";
    case Read::kTimeout:
      return "(idle) dropped";
    case Read::kStopped:
      return "(stopping) dropped";
    case Read::kLine:
    case Read::kOversize:
      break;
  }
  if (read == Read::kLine && !line.empty() && line.back() == '\r') line.pop_back();
  // An oversize line is passed whole, so the handler refuses it by its size.
  const Reply reply = handler.handle(line);
  const std::string outcome = reply.command + (reply.ok() ? " ok" : " error");
  try {
    send_all(client, reply.line + "\n", seconds(idle_timeout));
  } catch (const std::system_error&) {
    return outcome + " (client gone before the reply)";
  }
  if (read == Read::kOversize)
    drain(client.get(), stop_fd, Clock::now() + std::min<Clock::duration>(idle_timeout, kMaxDrainTime));
  return outcome;
}

}  // namespace talvorn::devnode
