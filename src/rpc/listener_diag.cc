#include "rpc/listener_diag.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

#include "common/fd.h"
#include "rpc/listener_owner.h"

namespace talvorn {
namespace {

constexpr unsigned TCP_LISTEN_STATE = 10;  // TCP_LISTEN in the kernel's numbering

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

bool ask(int fd, std::uint8_t family) {
  DiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1U << TCP_LISTEN_STATE;
  for (;;) {
    const ssize_t n = ::send(fd, &message, sizeof message, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof message);
  }
}

std::vector<std::uint8_t> address_of(const inet_diag_msg& socket) {
  const std::size_t size = socket.idiag_family == AF_INET ? 4 : 16;
  std::vector<std::uint8_t> bytes(size);
  std::memcpy(bytes.data(), socket.id.idiag_src, size);
  return bytes;
}

// Reads the answers to one dump until the kernel says it is done; false on
// an error or an answer that does not parse. The kernel fills each answer to
// the larger of a page (at most 8 KB) and the longest read asked of the
// socket, so 8 KB takes any answer whole, as libmnl's buffer does; every
// further kilobyte of stack would be a page fault of its own.
bool collect(int fd, int port, std::vector<uid_t>& owners) {
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, n); header = NLMSG_NEXT(header, n)) {
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return false;  // NLMSG_ERROR among them
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return false;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (socket->idiag_family != AF_INET && socket->idiag_family != AF_INET6) return false;
      if (ntohs(socket->id.idiag_sport) != port || !reachable_from_loopback(address_of(*socket))) continue;
      owners.push_back(socket->idiag_uid);
    }
  }
}

}  // namespace

std::optional<std::vector<uid_t>> kernel_listener_owners(int port) {
  const Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return std::nullopt;
  std::vector<uid_t> owners;
  for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
    if (!ask(fd.get(), family) || !collect(fd.get(), port, owners)) return std::nullopt;
  }
  return owners;
}

}  // namespace talvorn
