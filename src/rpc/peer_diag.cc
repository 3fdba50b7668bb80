#include "rpc/peer_diag.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace talvorn {
namespace {

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// The server's socket is the one whose source is the peer and whose
// destination is this side. Without NLM_F_DUMP the kernel looks up that one
// socket (established, queued for accept() or closing), and, finding none,
// the listener on the peer's address and port, which the answer's state and
// addresses tell apart.
bool send_question(int fd, const ConnectionEnds& ends, std::uint32_t sequence) {
  DiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_seq = sequence;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = ends.peer.size == 4 ? AF_INET : AF_INET6;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  inet_diag_sockid& id = message.request.id;
  std::memcpy(id.idiag_src, ends.peer.address.data(), ends.peer.size);
  std::memcpy(id.idiag_dst, ends.local.address.data(), ends.local.size);
  id.idiag_sport = htons(ends.peer.port);
  id.idiag_dport = htons(ends.local.port);
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  for (;;) {
    const ssize_t n = ::send(fd, &message, sizeof message, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof message);
  }
}

Endpoint end_of(const inet_diag_msg& socket, const __be32* address, __be16 port) {
  return endpoint_of(reinterpret_cast<const std::uint8_t*>(address), socket.idiag_family == AF_INET ? 4 : 16,
                     ntohs(port));
}

std::optional<PeerSocket> answer(const char* data, ssize_t size, const ConnectionEnds& ends) {
  const auto* header = reinterpret_cast<const nlmsghdr*>(data);
  if (size < static_cast<ssize_t>(NLMSG_HDRLEN)) return std::nullopt;
  if (header->nlmsg_type == NLMSG_ERROR && size >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    if (error->error == -ENOENT) return PeerSocket{};
    return std::nullopt;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || size < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))))
    return std::nullopt;
  const auto& socket = *static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  if (socket.idiag_family != AF_INET && socket.idiag_family != AF_INET6) return std::nullopt;
  // The listener the lookup fell back to, or another connection: this one is gone.
  if (socket.idiag_state == TCP_STATE_LISTEN ||
      end_of(socket, socket.id.idiag_dst, socket.id.idiag_dport) != ends.local ||
      end_of(socket, socket.id.idiag_src, socket.id.idiag_sport) != ends.peer) {
    return PeerSocket{};
  }
  return PeerSocket{true, socket.idiag_state, socket.idiag_uid, socket.idiag_inode};
}

}  // namespace

PeerDiag::PeerDiag() : _fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

std::optional<PeerSocket> PeerDiag::ask(const ConnectionEnds& ends) {
  const std::uint32_t sequence = ++_sequence;
  if (!_fd.valid() || !send_question(_fd.get(), ends, sequence)) return std::nullopt;
  // One answer of a few hundred bytes; a longer one is cut (MSG_TRUNC), its
  // head all that is read.
  alignas(nlmsghdr) char buffer[1024];
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = ::recvfrom(_fd.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0 && errno == EINTR) continue;
    // Only the kernel (port 0) answers for the kernel.
    if (n <= 0 || from_size != sizeof from || from.nl_pid != 0) return std::nullopt;
    // The answer to an earlier question, come late, is not this one's.
    if (n >= static_cast<ssize_t>(NLMSG_HDRLEN) && reinterpret_cast<const nlmsghdr*>(buffer)->nlmsg_seq != sequence)
      continue;
    return answer(buffer, n, ends);
  }
}

std::optional<PeerSocket> kernel_peer_socket(const ConnectionEnds& ends) { return PeerDiag().ask(ends); }

}  // namespace talvorn
