/*
 * Opens one TCP connection per exchange, sends the request and collects the reply until the node
 * closes. rpc_call adds line framing on top of rpc_exchange, which leaves the reading and its
 * deadline to read_to_end.
 */
#include "support/devnode_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <system_error>

#include "rpc/socket.h"

namespace talvorn::test_support {

std::string rpc_exchange(int port, std::string_view bytes, double timeout, bool half_close) {
  const Fd sock = connect_tcp("127.0.0.1", port, timeout);
  send_all(sock, bytes, timeout);
  if (half_close) ::shutdown(sock.get(), SHUT_WR);
  return read_to_end(sock.get(), timeout);
}

std::string read_to_end(int socket, double timeout) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole reply, so a peer that keeps pausing does not renew its time.
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(socket, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Less than a millisecond left truncates to 0 and counts as expired.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) throw std::system_error(ETIMEDOUT, std::generic_category(), "receive from node");
      pollfd pfd{socket, POLLIN, 0};
      ::poll(&pfd, 1, static_cast<int>(left));
    } else if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "receive from node");
    }
  }
}

std::string rpc_call(int port, std::string_view line, double timeout) {
  std::string reply = rpc_exchange(port, std::string(line) + "\n", timeout);
  // "ok\n" loses its LF; "a\nb\n" has its first LF at 1, not 3, and stays whole.
  if (!reply.empty() && reply.back() == '\n' && reply.find('\n') == reply.size() - 1) reply.pop_back();
  return reply;
}

}  // namespace talvorn::test_support
