/*
 * Opens the node's listening TCP socket and reports its port. The host and port are checked before
 * a socket is created; then the options are set, the address is bound and listening starts. The
 * options must precede bind, which is where they take effect. After binding port 0, bound_port is
 * how to learn the number the kernel chose.
 */
#include "devnode/listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "common/constants.h"
#include "common/errors.h"

namespace talvorn::devnode {
namespace {

// Length asked for the queue of connections not yet accepted; the kernel may cap it lower.
constexpr int BACKLOG = 128;

void set_option(const Fd& socket, int level, int name, const char* what) {
  const int on = 1;
  if (::setsockopt(socket.get(), level, name, &on, sizeof on) != 0) throw_os_error(errno, what);
}

}  // namespace

Fd listen_loopback(std::string_view host, int port) {
  if (std::find(LOOPBACK_HOSTS.begin(), LOOPBACK_HOSTS.end(), host) == LOOPBACK_HOSTS.end()) {
    throw WalletError("the node listens on loopback only (127.0.0.1, ::1 or localhost), not '" + std::string(host) +
                      "'");
  }
  // Tested before the cast to 16 bits below, which would turn 65536 into 0 and so ask for a free
  // port.
  if (port < 0 || port > 65535) throw WalletError("port " + std::to_string(port) + " is out of range");
  const bool v6 = host == "::1";
  const std::string where = "listen on " + std::string(host) + " port " + std::to_string(port);
  Fd socket(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) throw_os_error(errno, where);
  // A restarted node can take its port back while old connections linger.
  set_option(socket, SOL_SOCKET, SO_REUSEADDR, "set SO_REUSEADDR");
  int rc = 0;
  if (v6) {
    // Keeps the socket to IPv6 whatever the system's default is.
    set_option(socket, IPPROTO_IPV6, IPV6_V6ONLY, "set IPV6_V6ONLY");
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    addr.sin6_port = htons(static_cast<std::uint16_t>(port));
    rc = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // INADDR_LOOPBACK is in host byte order and needs htonl, while in6addr_loopback is already in
    // network order.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    rc = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0 || ::listen(socket.get(), BACKLOG) != 0) throw_os_error(errno, where);
  return socket;
}

int bound_port(const Fd& socket) {
  // Large enough for either family; ss_family then tells which layout the kernel filled in.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw_os_error(errno, "getsockname");
  }
  const std::uint16_t port = addr.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(addr).sin6_port
                                                        : reinterpret_cast<const sockaddr_in&>(addr).sin_port;
  // The field is in network byte order: without ntohs, port 80 would read as 20480 on a
  // little-endian machine.
  return ntohs(port);
}

}  // namespace talvorn::devnode
