#include "rpc/socket.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "common/constants.h"
#include "common/errors.h"

namespace talvorn {
namespace {

class ResolverCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "resolver"; }
  std::string message(int code) const override { return ::gai_strerror(code); }
};

const std::error_category& resolver_category() {
  static const ResolverCategory category;
  return category;
}

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

AddrInfoList resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc == EAI_SYSTEM) throw_os_error(errno, "resolve " + host);
  if (rc != 0) throw OsError(std::error_code(rc, resolver_category()), "resolve " + host);
  return AddrInfoList(list);
}

// Waits until fd is ready for events; EINTR resumes with the time left.
void wait_for(int fd, short events, double timeout, const char* what) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
  for (;;) {
    auto left = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
    int ms = left <= 0 ? 0 : static_cast<int>(std::min(std::ceil(left), 2147483647.0));
    pollfd pfd{fd, events, 0};
    int rc = ::poll(&pfd, 1, ms);
    if (rc > 0) return;
    if (rc == 0) throw_os_error(ETIMEDOUT, what);
    if (errno != EINTR) throw_os_error(errno, what);
  }
}

Fd connect_one(const addrinfo& ai, double timeout) {
  Fd sock(::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol));
  if (!sock.valid()) throw_os_error(errno, "socket");
  if (::connect(sock.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) throw_os_error(errno, "connect");
    wait_for(sock.get(), POLLOUT, timeout, "connect");
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) throw_os_error(errno, "connect");
    if (err != 0) throw_os_error(err, "connect");
  }
  return sock;
}

}  // namespace

Fd connect_tcp(const std::string& host, int port, double timeout) {
  // "localhost" means both loopback addresses, whatever the name service
  // says: it may lack ::1, or send the name (and the token) elsewhere.
  const std::vector<std::string> addresses =
      host == "localhost" ? std::vector<std::string>{"::1", "127.0.0.1"} : std::vector<std::string>{host};
  const std::string where = "connect to " + host + " port " + std::to_string(port);
  int last_error = ECONNREFUSED;
  for (const std::string& address : addresses) {
    AddrInfoList list = resolve(address, port);
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
      try {
        return connect_one(*ai, timeout);
      } catch (const std::system_error& e) {
        last_error = e.code().value();
      }
    }
  }
  throw_os_error(last_error, where);
}

void send_all(const Fd& sock, std::string_view data, double timeout) {
  while (!data.empty()) {
    ssize_t n = ::send(sock.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_for(sock.get(), POLLOUT, timeout, "send to node");
    } else if (errno != EINTR) {
      throw_os_error(errno, "send to node");
    }
  }
}

std::string receive_reply(const Fd& sock, double timeout, double transfer_timeout, std::size_t max_bytes) {
  // Each receive has the time-out, and the whole reply twice that: a node
  // that trickles a byte at a time must not hold the wallet as long as it
  // pleases. A call that may wait long for its answer (mining) keeps its
  // time-out for the first byte, but once the reply has begun it must come
  // within transfer_timeout, as any other reply does.
  using Clock = std::chrono::steady_clock;
  const auto until = [](double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  auto deadline = until(2 * timeout);
  bool begun = false;
  // Not zero-filled: only what recv() returns is kept, and a one-line
  // reply is a few dozen bytes of the 32 KB.
  const auto chunk = std::make_unique_for_overwrite<char[]>(MAX_RPC_LINE);
  std::string reply;
  for (;;) {
    const ssize_t n = ::recv(sock.get(), chunk.get(), MAX_RPC_LINE, 0);
    if (n == 0) return reply;
    if (n > 0) {
      const std::size_t old_size = reply.size();
      reply.append(chunk.get(), static_cast<std::size_t>(n));
      if (reply.find('\n', old_size) != std::string::npos) return reply;
      if (reply.size() > max_bytes)
        throw WalletError("node reply exceeds " + std::to_string(max_bytes) + " bytes without a line break");
      if (!begun) deadline = std::min(deadline, until(transfer_timeout));
      begun = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
      if (left <= 0) throw_os_error(ETIMEDOUT, "receive from node");
      wait_for(sock.get(), POLLIN, std::min(timeout, left), "receive from node");
    } else if (errno != EINTR) {
      throw_os_error(errno, "receive from node");
    }
  }
}

}  // namespace talvorn
