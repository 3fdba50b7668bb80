/*
 * Moves bytes between a non-blocking client socket and the caller's buffers. A call loops until
 * its job ends, the socket would block or the connection fails, retrying when a signal interrupts
 * it. Progress lives in the second argument, so the caller passes the same string or counter again
 * at the next readiness.
 */
#include "devnode/connection.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>

#include "common/constants.h"

namespace talvorn::devnode {
namespace {

// What a refused client may still send after its reply, read and dropped.
constexpr std::size_t MAX_DRAIN_BYTES = std::size_t{1} << 20;

// POSIX lets the two values differ, so both are tested.
bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

ReadStatus read_request(int socket, std::string& line) {
  constexpr std::size_t LIMIT = MAX_RPC_LINE + 1;  // room for a full line and its LF
  char chunk[8192];
  for (;;) {
    // The read is capped at the room left, so line cannot grow past LIMIT.
    const ssize_t n = ::recv(socket, chunk, std::min(sizeof chunk, LIMIT - line.size()), 0);
    if (n > 0) {
      const std::size_t old_size = line.size();
      line.append(chunk, static_cast<std::size_t>(n));
      // Bytes from earlier calls hold no LF, or the request would have ended there, so only the
      // new ones are searched.
      const std::size_t lf = line.find('\n', old_size);
      if (lf != std::string::npos) {
        line.resize(lf);
        break;
      }
      if (line.size() == LIMIT) return ReadStatus::OVERSIZE;
    } else if (n == 0) {
      if (line.empty()) return ReadStatus::EMPTY;
      if (line.size() > MAX_RPC_LINE) return ReadStatus::OVERSIZE;
      break;
    } else if (would_block(errno)) {
      return ReadStatus::PENDING;
    } else if (errno != EINTR) {
      return ReadStatus::FAILED;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return ReadStatus::LINE;
}

WriteStatus write_reply(int socket, std::string& pending) {
  std::size_t sent = 0;
  WriteStatus status = WriteStatus::DONE;
  while (sent < pending.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process.
    const ssize_t n = ::send(socket, pending.data() + sent, pending.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
    } else if (would_block(errno)) {
      status = WriteStatus::PENDING;
      break;
    } else if (errno != EINTR) {
      return WriteStatus::FAILED;
    }
  }
  pending.erase(0, sent);
  return status;
}

bool drain(int socket, std::size_t& drained) {
  char chunk[8192];
  // The limit is tested before a read, so drained can end up to 8191 bytes above it.
  while (drained < MAX_DRAIN_BYTES) {
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
    if (n > 0) {
      drained += static_cast<std::size_t>(n);
    } else if (n < 0 && would_block(errno)) {
      return true;
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return false;
}

}  // namespace talvorn::devnode
