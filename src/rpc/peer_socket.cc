/*
 * Asks the kernel for both addresses of a connected socket and brings them to one comparable form,
 * so that an IPv4 connection held by an IPv6 socket equals the same one given as IPv4.
 */
#include "rpc/peer_socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "common/errors.h"

namespace talvorn {
namespace {

constexpr std::uint8_t V4_MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

Endpoint socket_endpoint(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return endpoint_of(reinterpret_cast<const std::uint8_t*>(&v4.sin_addr), 4, ntohs(v4.sin_port));
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  return endpoint_of(v6.sin6_addr.s6_addr, 16, ntohs(v6.sin6_port));
}

sockaddr_storage name_of(const Fd& sock, bool peer) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  const int rc = peer ? ::getpeername(sock.get(), raw, &size) : ::getsockname(sock.get(), raw, &size);
  if (rc != 0) throw_os_error(errno, peer ? "getpeername" : "getsockname");
  // socket_endpoint reads whatever is not AF_INET as IPv6, so any other family must stop here.
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) throw_os_error(EAFNOSUPPORT, "getsockname");
  return address;
}

}  // namespace

Endpoint endpoint_of(const std::uint8_t* address, std::size_t size, std::uint16_t port) {
  Endpoint end;
  end.port = port;
  if (size == 16 && std::equal(address, address + 12, V4_MAPPED_PREFIX)) {
    address += 12;
    size = 4;
  }
  end.size = static_cast<std::uint8_t>(size);
  // The bytes past size stay zero: Endpoint's == compares the whole array.
  std::memcpy(end.address.data(), address, size);
  return end;
}

bool still_established(const Fd& sock) {
  tcp_info info{};
  socklen_t size = sizeof info;
  // A failed query counts as not established.
  return ::getsockopt(sock.get(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_STATE_ESTABLISHED;
}

ConnectionEnds connection_ends(const Fd& sock) {
  return {socket_endpoint(name_of(sock, false)), socket_endpoint(name_of(sock, true))};
}

}  // namespace talvorn
