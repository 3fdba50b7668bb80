/*
 * Forks a child that gives up root for another uid, listens on a port, and copies what it receives
 * into pipes for the test. The constructor makes four pipes and returns only after the child has
 * reported its port through the first. Received bytes and accepted connections flow back through a
 * pipe each, and closing the fourth tells the child to drain its queue and exit. stop() does that,
 * waits for the exit, and then reads both result pipes to their end.
 */
#include "support/foreign_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace talvorn::test_support {
namespace {

constexpr long TOGGLE_NS = 300'000;
constexpr int MAX_CONNECTIONS = 64;

struct Address {
  sockaddr_storage storage{};
  socklen_t size = 0;
  bool v6 = false;
  bool v6_only = false;
};

// A colon marks an IPv6 text. Only "::" stays dual-stack and so takes IPv4 connections too; "::1"
// gets v6_only.
Address address_of(const std::string& bind_address, int port) {
  Address a;
  a.v6 = bind_address.find(':') != std::string::npos;
  a.v6_only = a.v6 && bind_address != "::";
  if (a.v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET6, bind_address.c_str(), &in6->sin6_addr);
    a.size = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, bind_address.c_str(), &in4->sin_addr);
    a.size = sizeof *in4;
  }
  return a;
}

// Everything below runs in the child, which may not allocate (the test's
// other threads may hold the allocator's locks): system calls only.

long long now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// A listener on a (its port filled in when it was 0), or -1.
int open_listener(Address& a) {
  // getsockname below writes the port that the kernel chose back into a. A toggling child that
  // reopens from the same Address therefore returns to the same port, even when the test asked for
  // port 0.
  const int fd = ::socket(a.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int on = 1;
  const int v6_only = a.v6_only ? 1 : 0;
  // SO_REUSEADDR: the connections it took leave TIME_WAIT sockets on the port.
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (a.v6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only) != 0) ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.size) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.size) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

int port_of(const Address& a) {
  return ntohs(a.v6 ? reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_port
                    : reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_port);
}

// The open connections sit in a fixed array, since the child may not allocate. The first count
// entries are live, in no particular order.
struct Child {
  int bytes_fd;
  int accepts_fd;
  int connections[MAX_CONNECTIONS];
  int count = 0;

  void take(int listener) {
    // The listener does not block, so accept4 fails once the queue is empty and ends the loop.
    // Each connection puts one byte into the accepts pipe, which stop() counts.
    for (int conn; (conn = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
      (void)!::write(accepts_fd, "a", 1);
      // With 64 connections open, the one in slot 0 is closed: the last moves into its place,
      // count falls to 63, and the new one is stored at index 63.
      if (count == MAX_CONNECTIONS) drop(0);
      connections[count++] = conn;
    }
  }
  void drop(int i) {
    ::close(connections[i]);
    // The last live entry fills the gap: dropping 1 of 5 moves entry 4 to index 1 and leaves count
    // at 4.
    connections[i] = connections[--count];
  }
  // Records what connection i holds; answers a whole line and ends it.
  void serve(int i) {
    char buffer[4096];
    // A chunk without a newline is recorded and the loop reads on. EAGAIN keeps the connection for
    // a later poll, while a newline, the end of the stream or another error leads to drop.
    for (;;) {
      const ssize_t n = ::read(connections[i], buffer, sizeof buffer);
      if (n > 0) {
        (void)!::write(bytes_fd, buffer, static_cast<std::size_t>(n));
        if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)) == nullptr) continue;
        (void)!::write(connections[i], FOREIGN_REPLY, sizeof FOREIGN_REPLY - 1);
      } else if (n < 0 && errno == EAGAIN) {
        return;
      }
      return drop(i);
    }
  }
};

[[noreturn]] void run_child(Address a, bool toggle, int port_fd, int bytes_fd, int accepts_fd, int stop_fd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  int port = -1;
  // A socket belongs to the user who creates it: first become the other one.
  int listener = -1;
  // The groups are changed before the uid, because after setuid the process no longer has the
  // right to change them. On a failure the port sent is still -1, which makes the constructor
  // throw.
  if (::setgroups(0, nullptr) != 0 || ::setgid(FOREIGN_UID) != 0 || ::setuid(FOREIGN_UID) != 0 ||
      (listener = open_listener(a)) < 0) {
    (void)!::write(port_fd, &port, sizeof port);
    ::_exit(1);
  }
  port = port_of(a);
  (void)!::write(port_fd, &port, sizeof port);
  ::close(port_fd);
  Child child{bytes_fd, accepts_fd, {}, 0};
  long long switch_at = now_ns() + TOGGLE_NS;
  for (;;) {
    if (toggle && now_ns() >= switch_at) {
      if (listener >= 0) {
        ::close(listener);  // resets what is still queued
        listener = -1;
      } else {
        // If reopening fails, listener stays -1 and the next switch tries again.
        listener = open_listener(a);
      }
      switch_at = now_ns() + TOGGLE_NS;
    }
    // Slot 0 is the stop pipe, slot 1 the listener, and connection i has slot i + 2. While the
    // listener is closed its slot holds -1, which poll skips with revents 0.
    pollfd fds[MAX_CONNECTIONS + 2] = {{stop_fd, POLLIN, 0}, {listener, POLLIN, 0}};
    const int polled = child.count;
    for (int i = 0; i < polled; ++i) fds[i + 2] = {child.connections[i], POLLIN, 0};
    // The nanoseconds of a timespec must stay below 1'000'000'000, so without toggling the loop
    // wakes about once a second even when nothing happens. ppoll is needed because the
    // milliseconds of poll are too coarse for a 300 µs switch.
    const long long left = toggle ? std::max(0LL, switch_at - now_ns()) : 999'999'999LL;
    const timespec wait{0, static_cast<long>(left)};
    if (::ppoll(fds, static_cast<nfds_t>(polled + 2), &wait, nullptr) < 0) continue;
    // Downwards: serving one moves the last connection into its place.
    for (int i = polled - 1; i >= 0; --i) {
      if (fds[i + 2].revents != 0) child.serve(i);
    }
    if (listener >= 0 && fds[1].revents != 0) child.take(listener);
    // Nothing is written to the stop pipe. Closing its other end raises POLLHUP, which poll
    // reports without being asked.
    if (fds[0].revents != 0) {
      // Whatever connected before the test asked has waited in the queue.
      if (listener >= 0) child.take(listener);
      for (int i = child.count - 1; i >= 0; --i) child.serve(i);
      ::_exit(0);
    }
  }
}

}  // namespace

ForeignListener::ForeignListener(const std::string& bind_address, int port, bool toggle) {
  // O_CLOEXEC keeps the pipe ends out of programs that the test process executes meanwhile. A copy
  // of the stop pipe's write end held by one of them would hide the close from the child.
  int port_pipe[2], bytes_pipe[2], accepts_pipe[2], stop_pipe[2];
  if (::pipe2(port_pipe, O_CLOEXEC) != 0 || ::pipe2(bytes_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(accepts_pipe, O_CLOEXEC) != 0 || ::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  // These ends are needed only until the constructor is done. stop() reads to the end of the
  // pipes, which comes only when no process holds a write end any more.
  Fd port_read(port_pipe[0]), port_write(port_pipe[1]);
  Fd bytes_write(bytes_pipe[1]), accepts_write(accepts_pipe[1]), stop_read(stop_pipe[0]);
  _bytes = Fd(bytes_pipe[0]);
  _accepts = Fd(accepts_pipe[0]);
  _stop = Fd(stop_pipe[1]);
  // The pipes of what it received must not fill while the test still runs.
  ::fcntl(bytes_write.get(), F_SETPIPE_SZ, 1 << 20);
  ::fcntl(accepts_write.get(), F_SETPIPE_SZ, 1 << 20);
  const Address address = address_of(bind_address, port);
  _pid = ::fork();
  if (_pid < 0) throw std::runtime_error("fork failed");
  if (_pid == 0) {
    // The test's ends stay with the test, or the child would never see the
    // stop pipe close.
    ::close(_stop.get());
    ::close(_bytes.get());
    ::close(_accepts.get());
    ::close(port_read.get());
    run_child(address, toggle, port_write.get(), bytes_write.get(), accepts_write.get(), stop_read.get());
  }
  // The parent gives up its own write end before it reads, so a child that dies without reporting
  // yields an end of file instead of a read that blocks.
  port_write.reset();
  int bound = -1;
  if (::read(port_read.get(), &bound, sizeof bound) != static_cast<ssize_t>(sizeof bound) || bound <= 0) {
    throw std::runtime_error("the listener of uid " + std::to_string(FOREIGN_UID) + " did not start");
  }
  _port = bound;
}

ForeignListener::~ForeignListener() {
  // After stop() _pid is -1, and there is no child left to kill or to wait for.
  if (_pid > 0) {
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
  }
}

ForeignListener::Received ForeignListener::stop() {
  // Call it once, as it gives up the stop pipe and _pid. The wait comes before the reads, so
  // whatever the child writes has to fit into the pipes without a reader; that is why the
  // constructor enlarges them.
  _stop.reset();
  int status = 0;
  ::waitpid(std::exchange(_pid, -1), &status, 0);
  Received received;
  char buffer[4096];
  for (ssize_t n; (n = ::read(_bytes.get(), buffer, sizeof buffer)) > 0;) received.bytes.append(buffer, n);
  for (ssize_t n; (n = ::read(_accepts.get(), buffer, sizeof buffer)) > 0;) received.accepted += n;
  return received;
}

}  // namespace talvorn::test_support
