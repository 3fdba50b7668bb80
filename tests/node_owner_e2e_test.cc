// A port held by another user: while the node is down, any local account may
// listen on its port. The real wallet, run by root, must not send such a
// listener a single byte (not the token, not a wallet field) unless
// --node-user or TALVORN_NODE_USER names its account.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "support/cli_runner.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::Env;
using test_support::RunResult;
using test_support::TempDir;

constexpr uid_t OTHER_UID = 65534;
constexpr char REPLY[] = "ok from the other user\n";

// A node stand-in in a child process that has become OTHER_UID before it
// listens, so that the kernel lists the port as that user's. It answers
// every request line with REPLY and passes every byte it receives to the
// test through a pipe.
class ForeignListener {
 public:
  // bind_address: "127.0.0.1", or "::" for a dual-stack wildcard.
  explicit ForeignListener(const std::string& bind_address) {
    int port_pipe[2];
    int bytes_pipe[2];
    int stop_pipe[2];
    if (::pipe2(port_pipe, O_CLOEXEC) != 0 || ::pipe2(bytes_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(stop_pipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    Fd port_read(port_pipe[0]), port_write(port_pipe[1]);
    Fd bytes_write(bytes_pipe[1]), stop_read(stop_pipe[0]);
    _bytes = Fd(bytes_pipe[0]);
    _stop = Fd(stop_pipe[1]);
    const bool v6 = bind_address.find(':') != std::string::npos;
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, bind_address.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      ::inet_pton(AF_INET, bind_address.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    _pid = ::fork();
    if (_pid < 0) throw std::runtime_error("fork failed");
    if (_pid == 0) {
      // The test's ends stay with the test, or the child would never see
      // the stop pipe close.
      ::close(_stop.get());
      ::close(_bytes.get());
      ::close(port_read.get());
      _child(addr, len, v6, port_write.get(), bytes_write.get(), stop_read.get());
    }
    port_write.reset();
    int port = -1;
    if (::read(port_read.get(), &port, sizeof port) != static_cast<ssize_t>(sizeof port) || port <= 0) {
      throw std::runtime_error("the listener of uid " + std::to_string(OTHER_UID) + " did not start");
    }
    _port = port;
  }

  ~ForeignListener() {
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  int port() const { return _port; }

  // Every byte received, once the child has also taken in the connections
  // still waiting in its queue: a byte sent is a byte seen.
  std::string stop() {
    _stop.reset();
    int status = 0;
    ::waitpid(std::exchange(_pid, -1), &status, 0);
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(_bytes.get(), buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    return bytes;
  }

 private:
  // Only system calls from here: the child of a test may not allocate.
  [[noreturn]] static void _child(const sockaddr_storage& addr, socklen_t len, bool v6, int port_fd, int bytes_fd,
                                  int stop_fd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int port = -1;
    // A socket belongs to the user who creates it: first become the other one.
    if (::setgroups(0, nullptr) != 0 || ::setgid(OTHER_UID) != 0 || ::setuid(OTHER_UID) != 0) {
      (void)!::write(port_fd, &port, sizeof port);
      ::_exit(1);
    }
    const int listener = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    const int off = 0;
    if (listener < 0 || (v6 && ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(listener, 16) != 0) {
      (void)!::write(port_fd, &port, sizeof port);
      ::_exit(1);
    }
    sockaddr_storage bound{};
    socklen_t bound_len = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    (void)!::write(port_fd, &port, sizeof port);
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[0].revents & POLLIN) != 0) _serve_one(::accept(listener, nullptr, nullptr), bytes_fd);
      if (fds[1].revents != 0) {
        // Whatever connected before the test asked has waited in the queue.
        ::fcntl(listener, F_SETFL, O_NONBLOCK);
        for (int conn; (conn = ::accept(listener, nullptr, nullptr)) >= 0;) _serve_one(conn, bytes_fd);
        ::_exit(0);
      }
    }
  }

  static void _serve_one(int conn, int bytes_fd) {
    if (conn < 0) return;
    char buffer[4096];
    for (ssize_t n; (n = ::read(conn, buffer, sizeof buffer)) > 0;) {
      (void)!::write(bytes_fd, buffer, static_cast<std::size_t>(n));
      if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) break;
    }
    (void)!::write(conn, REPLY, sizeof REPLY - 1);
    ::close(conn);
  }

  Fd _bytes;
  Fd _stop;
  pid_t _pid = -1;
  int _port = 0;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The other account as the system names it, looked up here rather than by
// the code under test; its uid when it has no name.
std::string other_name() {
  const passwd* entry = ::getpwuid(OTHER_UID);
  return entry != nullptr ? entry->pw_name : std::to_string(OTHER_UID);
}

TEST(NodeOwnerE2eTest, SendsNothingToAPortHeldByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user, which this test needs";
  const std::string name = other_name();
  const std::string holder =
      name == std::to_string(OTHER_UID) ? "uid 65534" : "user " + name + " (uid " + std::to_string(OTHER_UID) + ")";
  const std::string refused = "error: refusing to talk to the node on {where}: its port is held by " + holder +
                              ", not by you; if the node runs under that account, pass --node-user " + name +
                              " (or set TALVORN_NODE_USER)\n";
  const Env token{{"TALVORN_RPC_TOKEN", "s3cret-token"}};
  const std::string balance_line = "s3cret-token getbalance " + std::string(test_support::PATTERN_ADDRESS) + "\n";
  struct Case {
    const char* name;
    const char* bind;
    std::vector<std::string> args;  // {port} is the listener's port
    Env env;
    int status;
    std::string out;
    std::string err;  // {where} is host:port as the message puts it
    std::string received;
  };
  // A row per case reads better than a field per line.
  // clang-format off
  const Case cases[] = {
      {"getinfo", "127.0.0.1", {"--rpc-port", "{port}", "getinfo"}, {}, 1, "", refused, ""},
      {"balance with a token", "127.0.0.1", {"--rpc-port", "{port}", "balance"}, token, 1, "", refused, ""},
      {"a dual-stack wildcard, through localhost", "::",
       {"--rpc-host", "localhost", "--rpc-port", "{port}", "getinfo"}, {}, 1, "",
       replace_all(refused, "{where}", "localhost:{port}"), ""},
      {"--node-user by uid", "127.0.0.1", {"--node-user", "65534", "--rpc-port", "{port}", "getinfo"}, {}, 0, REPLY,
       "", "getinfo\n"},
      {"TALVORN_NODE_USER by name, with a token", "127.0.0.1", {"--rpc-port", "{port}", "balance"},
       {{"TALVORN_RPC_TOKEN", "s3cret-token"}, {"TALVORN_NODE_USER", name}}, 0, REPLY, "", balance_line},
      {"--node-user= sets the variable aside", "127.0.0.1", {"--node-user=", "--rpc-port", "{port}", "getinfo"},
       {{"TALVORN_NODE_USER", name}}, 1, "", refused, ""},
      {"an unknown --node-user", "127.0.0.1",
       {"--node-user", "no-such-user-talvorn", "--rpc-port", "{port}", "getinfo"}, token, 1, "",
       "error: unknown user for --node-user or TALVORN_NODE_USER: no-such-user-talvorn\n", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.bind) == "::" && !test_support::ipv6_loopback_available()) continue;
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    test_support::write_file(dir / "data/talvorn.wallet", test_support::pattern_wallet_text());
    ForeignListener node(c.bind);
    const std::string port = std::to_string(node.port());
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(replace_all(arg, "{port}", port));
    const RunResult r = test_support::run_wallet(args, c.env, dir.path());
    EXPECT_EQ(node.stop(), c.received);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, replace_all(replace_all(c.err, "{where}", "127.0.0.1:{port}"), "{port}", port));
  }
}

}  // namespace
}  // namespace talvorn
