/*
 * Plays scripted answers to clients over real TCP sockets, one connection at a time, on a thread
 * that the constructor starts. The test queues actions in _script; serve accepts a client, opens
 * its entry in _conns, and handle takes the front action and plays it. _mu guards both containers,
 * and _changed tells received() when a connection has finished. The _wake eventfd ends the
 * thread's waits at destruction. Queue an action before its client connects: a connection that
 * finds the script empty gets a default-constructed one.
 */
#include "support/scripted_node.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace talvorn::test_support {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// A socket address for host (numeric) and port, with its length.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;
  int family() const { return storage.ss_family; }
};

// Both pointers view the same storage, and the family that parses fills it. inet_pton resolves no
// names, so "localhost" throws.
SocketAddress loopback_address(const std::string& host, int port) {
  SocketAddress addr;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr.storage);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    addr.size = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    addr.size = sizeof *v6;
  } else {
    throw std::invalid_argument("scripted node: not a numeric address: " + host);
  }
  return addr;
}

// A socket bound to host on an ephemeral port; only that family is served.
Fd bound_socket(const std::string& host) {
  const SocketAddress addr = loopback_address(host, 0);
  Fd sock(::socket(addr.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) fail("socket");
  if (addr.family() == AF_INET6) {
    int on = 1;
    // Has to be set before bind, which fixes the families that the port serves.
    if (::setsockopt(sock.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) fail("IPV6_V6ONLY");
  }
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr.storage), addr.size) != 0) fail("bind " + host);
  return sock;
}

int local_port(const Fd& sock) {
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0) fail("getsockname");
  // Both families keep the port in network byte order until ntohs below.
  const std::uint16_t port = addr.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                                       : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port;
  return ntohs(port);
}

}  // namespace

ScriptedNode::ScriptedNode(const std::string& bind_address, int receive_buffer)
    : _listener(bound_socket(bind_address)), _wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!_wake.valid()) fail("eventfd");
  // Accepted sockets inherit the size, and the window is agreed at connect.
  if (receive_buffer > 0 &&
      ::setsockopt(_listener.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0) {
    fail("SO_RCVBUF");
  }
  // While handle plays one connection, further clients wait in this backlog.
  if (::listen(_listener.get(), 16) != 0) fail("listen");
  _port = local_port(_listener);
  // Started last: the thread uses the listener and the eventfd, and a throw from an earlier step
  // leaves no running thread behind.
  _thread = std::thread([this] { serve(); });
}

// The eventfd is never read back, so it stays readable: one write ends the wait inside handle and
// then the one in serve.
ScriptedNode::~ScriptedNode() {
  const std::uint64_t one = 1;
  if (::write(_wake.get(), &one, sizeof one) < 0) std::abort();  // the thread could never be joined
  _thread.join();
}

ScriptedNode& ScriptedNode::add(NodeAction action) {
  std::lock_guard lock(_mu);
  _script.push_back(std::move(action));
  return *this;
}

ScriptedNode& ScriptedNode::reply(std::string bytes) {
  return add({true, {std::move(bytes)}, {}, NodeAction::End::CLOSE});
}

ScriptedNode& ScriptedNode::reply_in_pieces(std::vector<std::string> pieces, std::chrono::milliseconds pause) {
  // The pause falls between pieces, not before the first: three pieces have two pauses.
  return add({true, std::move(pieces), pause, NodeAction::End::CLOSE});
}

ScriptedNode& ScriptedNode::close_without_reply() { return add({true, {}, {}, NodeAction::End::CLOSE}); }

// No end of stream is sent, so the client keeps waiting until it gives up or the node is
// destroyed.
ScriptedNode& ScriptedNode::hold_open() { return add({true, {}, {}, NodeAction::End::HOLD}); }

ScriptedNode& ScriptedNode::close_early() { return add({false, {}, {}, NodeAction::End::ABORT}); }

ScriptedNode& ScriptedNode::reset_after_request() { return add({true, {}, {}, NodeAction::End::RESET}); }

std::size_t ScriptedNode::connections() const {
  std::lock_guard lock(_mu);
  return _conns.size();
}

// Looks at what has arrived so far, without waiting; a part split over two connections is not
// found.
bool ScriptedNode::has_received(std::string_view part) const {
  std::lock_guard lock(_mu);
  return std::any_of(_conns.begin(), _conns.end(),
                     [&](const Connection& c) { return c.bytes.find(part) != std::string::npos; });
}

// Connections count from 0 in the order of acceptance, and one not yet accepted is waited for as
// well. A held connection finishes once the client closes it, so close the client first or the ten
// seconds run out.
std::string ScriptedNode::received(std::size_t i) const {
  std::unique_lock lock(_mu);
  const bool done =
      _changed.wait_for(lock, std::chrono::seconds(10), [&] { return i < _conns.size() && _conns[i].finished; });
  if (!done) throw std::runtime_error("scripted node: connection " + std::to_string(i) + " did not finish");
  return _conns[i].bytes;
}

std::vector<std::string> ScriptedNode::received_all() const {
  std::vector<std::string> out;
  // received() locks _mu itself, so the lock is not held across this loop; n is fixed at the
  // start, and later connections are left out.
  for (std::size_t i = 0, n = connections(); i < n; ++i) out.push_back(received(i));
  return out;
}

// Waits without a time limit. False means that the node is stopping or poll failed, and stopping
// wins when fd is ready too.
bool ScriptedNode::wait_ready(int fd, short events) const {
  pollfd fds[2] = {{fd, events, 0}, {_wake.get(), POLLIN, 0}};
  for (;;) {
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    // Errors and hang-ups count as ready: the next call on fd reports them.
    return rc > 0 && fds[1].revents == 0;
  }
}

bool ScriptedNode::stopping_within(std::chrono::milliseconds pause) const {
  pollfd wake{_wake.get(), POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&wake, 1, static_cast<int>(pause.count()));
  } while (rc < 0 && errno == EINTR);
  // Zero is the pause running out undisturbed; a wake-up or a failed poll counts as stopping.
  return rc != 0;
}

// Returns false once the connection has ended or failed. A read with nothing to take returns true,
// and the caller polls again. saw_lf is set but never cleared, and bytes after the LF in the same
// chunk are recorded too.
bool ScriptedNode::read_some(const Fd& conn, std::size_t index, bool* saw_lf) {
  char buf[4096];
  const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) return false;
  std::lock_guard lock(_mu);
  _conns[index].bytes.append(buf, static_cast<std::size_t>(n));
  if (saw_lf != nullptr && std::memchr(buf, '\n', static_cast<std::size_t>(n)) != nullptr) *saw_lf = true;
  return true;
}

bool ScriptedNode::send_piece(const Fd& conn, std::string_view piece) const {
  while (!piece.empty()) {
    // May take only part of the piece, hence the loop. MSG_NOSIGNAL turns a vanished client into
    // an error instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(conn.get(), piece.data(), piece.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      piece.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN) {
      if (!wait_ready(conn.get(), POLLOUT)) return false;
    } else if (errno != EINTR) {
      return false;  // the client has gone; that is its business
    }
  }
  return true;
}

void ScriptedNode::handle(const Fd& conn, std::size_t index) {
  NodeAction action;
  {
    // The action is moved out under the lock and played without it, so the test can add actions or
    // look at results meanwhile.
    std::lock_guard lock(_mu);
    if (!_script.empty()) {
      action = std::move(_script.front());
      _script.pop_front();
    }
  }
  if (action.end == NodeAction::End::ABORT) {
    // The end of the stream, then a reset: a peer that has gone away. A
    // client that sends after this gets EPIPE, and SIGPIPE unless it refused
    // the signal.
    if (wait_ready(conn.get(), POLLIN)) read_some(conn, index);
    ::shutdown(conn.get(), SHUT_WR);
    const linger reset{1, 0};
    ::setsockopt(conn.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return;
  }
  bool saw_lf = false;
  // Reads up to the first LF. A client that closes its side before sending one ends the loop as
  // well, and the pieces are still sent.
  while (action.read_request && !saw_lf && wait_ready(conn.get(), POLLIN) && read_some(conn, index, &saw_lf)) {
  }
  for (std::size_t k = 0; k < action.pieces.size(); ++k) {
    if (k > 0 && stopping_within(action.pause)) return;
    // A failed send still goes on to the scripted ending, whereas stopping during a pause skips
    // it.
    if (!send_piece(conn, action.pieces[k])) break;
  }
  if (action.end == NodeAction::End::RESET) {
    // With the request read, closing with a zero linger sends a reset and
    // no end of stream.
    const linger reset{1, 0};
    ::setsockopt(conn.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // The reset itself goes out when serve closes the socket.
    return;
  }
  if (action.end == NodeAction::End::CLOSE) ::shutdown(conn.get(), SHUT_WR);
  // Reading on until the client closes records anything sent after the reply. It also protects the
  // reply: closing a socket with unread input can send a reset, which may discard data that the
  // client has not read.
  while (wait_ready(conn.get(), POLLIN) && read_some(conn, index)) {
  }
}

void ScriptedNode::serve() {
  while (wait_ready(_listener.get(), POLLIN)) {
    // Non-blocking, because read_some and send_piece rely on EAGAIN to return to a poll that also
    // watches _wake.
    Fd conn(::accept4(_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn.valid()) continue;
    std::size_t index;
    {
      std::lock_guard lock(_mu);
      // Entries are only appended, so the index stays good while the vector grows; a pointer to
      // the entry would not.
      index = _conns.size();
      _conns.emplace_back();
    }
    _changed.notify_all();
    handle(conn, index);
    // Closed before finished is set, so the node's end is already gone when received() returns.
    conn.reset();
    {
      std::lock_guard lock(_mu);
      _conns[index].finished = true;
    }
    _changed.notify_all();
  }
}

int closed_loopback_port() {
  // Ports from 10000 to 32767 (the kernel hands out ephemeral ones from
  // 32768 by default), tried from a random start so that tests running at
  // once seldom pick the same one.
  constexpr int FIRST = 10000;
  constexpr int COUNT = 22768;
  std::random_device random;
  const int start = static_cast<int>(random() % COUNT);
  for (int i = 0; i < COUNT; ++i) {
    // Wraps around to try each port once: with start = 22767, i = 0 gives 32767 and i = 1 gives
    // 10000.
    const int port = FIRST + (start + i) % COUNT;
    const SocketAddress addr = loopback_address("127.0.0.1", port);
    Fd sock(::socket(addr.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) fail("socket");
    // A successful bind shows that the port is free. The socket never listens and nothing reserves
    // the port after the return, so use it soon.
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr.storage), addr.size) == 0) return port;
    if (errno != EADDRINUSE) fail("bind 127.0.0.1");
  }
  throw std::runtime_error("no loopback port below the ephemeral range is free");
}

bool ipv6_loopback_available() {
  try {
    // Success needs both an IPv6 socket and the bind to ::1; a system error in any step counts as
    // unavailable.
    bound_socket("::1");
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace talvorn::test_support
