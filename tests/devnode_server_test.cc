// The node's network side in-process: one line per connection, limits,
// idle clients, shutdown, the log, and many clients at once.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devnode/fd_limit.h"
#include "devnode/server.h"
#include "rpc/socket.h"
#include "support/devnode_client.h"
#include "support/devnode_keys.h"

namespace talvorn::devnode {
namespace {

using test_support::fake_key;
using test_support::rpc_call;
using test_support::rpc_exchange;

using Clock = std::chrono::steady_clock;

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Connections that send nothing.
std::vector<Fd> connect_silent(int port, int count) {
  std::vector<Fd> sockets;
  for (int i = 0; i < count; ++i) sockets.push_back(connect_tcp("127.0.0.1", port, 10));
  return sockets;
}

// Whether the node has closed the connection (or reset it) by now.
bool closed_by_peer(const Fd& socket) {
  pollfd pfd{socket.get(), POLLIN, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  char byte;
  return ::recv(socket.get(), &byte, 1, MSG_DONTWAIT) <= 0;
}

// A client that sends a request a byte at a time, never its LF, until the
// node closes the connection; closed_after() says when that was.
class Trickler {
 public:
  explicit Trickler(int port) : _socket(connect_tcp("127.0.0.1", port, 10)) {
    _thread = std::thread([this] {
      const std::string request = "getinfo" + std::string(1000, ' ');
      for (std::size_t i = 0; !_stop && seconds_since(_started) < 60; i = (i + 1) % request.size()) {
        pollfd pfd{_socket.get(), POLLIN, 0};
        if (::poll(&pfd, 1, 100) > 0) break;  // the node's close, or a reply it must not send
        if (::send(_socket.get(), &request[i], 1, MSG_NOSIGNAL) != 1) break;
      }
      _closed_after = seconds_since(_started);
    });
  }
  ~Trickler() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
  }
  // Seconds from the connection to the node's close.
  double closed_after() {
    if (_thread.joinable()) _thread.join();
    return _closed_after;
  }

 private:
  const Clock::time_point _started = Clock::now();
  Fd _socket;
  std::atomic<bool> _stop{false};
  double _closed_after = 0;
  std::thread _thread;
};

class DevnodeServerTest : public ::testing::Test {
 protected:
  void start(ServerConfig config = {}, HandlerConfig handler_config = {}) {
    config.port = 0;
    _log = std::tmpfile();
    ASSERT_NE(_log, nullptr);
    config.log = _log;
    _handler = std::make_unique<RequestHandler>(
        _chain, [](std::string_view, std::string_view, std::string_view) { return true; }, handler_config);
    _server = std::make_unique<Server>(config, *_handler);
    _runner = std::thread([this] { _server->run(); });
  }

  void stop() {
    if (!_runner.joinable()) return;
    _server->stop();
    _runner.join();
  }

  ~DevnodeServerTest() override {
    stop();
    if (_log != nullptr) std::fclose(_log);
  }

  int port() const { return _server->port(); }

  // The whole log, once the server has stopped.
  std::string log_text() {
    stop();
    std::fflush(_log);
    std::rewind(_log);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, _log)) > 0;) text.append(buf, n);
    return text;
  }

  Chain _chain{Ledger(Policy{10, 1000})};
  std::unique_ptr<RequestHandler> _handler;
  std::unique_ptr<Server> _server;
  std::thread _runner;
  std::FILE* _log = nullptr;
};

TEST_F(DevnodeServerTest, OneReplyLineThenClose) {
  start();
  const std::string reply = rpc_exchange(port(), "getinfo\n");
  EXPECT_TRUE(starts_with(reply, "network=mainnet height=0 ")) << reply;
  EXPECT_EQ(reply.find('\n'), reply.size() - 1) << "exactly one line, ended by LF";
  EXPECT_EQ(rpc_exchange(port(), "fee_info\r\nignored\n"), "recommended_min_fee=10 min_fee=10 mempool=0\n");
  EXPECT_EQ(rpc_exchange(port(), "fee_info", 10.0, true), "recommended_min_fee=10 min_fee=10 mempool=0\n")
      << "the end of the stream also ends the line";
}

TEST_F(DevnodeServerTest, LineLimitIsRefusedAndTheReplyStillArrives) {
  start();
  const std::string at_limit = "getbalance " + std::string(32768 - 11, 'a');
  EXPECT_EQ(rpc_call(port(), at_limit), "error: invalid address: expected 128 lower-case hex digits");
  EXPECT_EQ(rpc_call(port(), at_limit + "a"), "error: request exceeds 32768 bytes");
  EXPECT_EQ(rpc_call(port(), std::string(1 << 20, 'x')), "error: request exceeds 32768 bytes");
  EXPECT_EQ(rpc_exchange(port(), at_limit + "a", 10.0, true), "error: request exceeds 32768 bytes\n");
}

TEST_F(DevnodeServerTest, SilentClientIsDroppedWithoutBlockingOthers) {
  ServerConfig config;
  config.idle_timeout = std::chrono::milliseconds(100);
  config.max_connections = 2;
  start(config);
  const Fd silent1 = connect_tcp("127.0.0.1", port(), 10);
  const Fd silent2 = connect_tcp("127.0.0.1", port(), 10);
  // Both slots are taken by clients that send nothing; the newcomer is
  // answered all the same.
  EXPECT_TRUE(starts_with(rpc_call(port(), "getinfo"), "network=mainnet "));
  EXPECT_EQ(test_support::read_to_end(silent1.get()), "");
  EXPECT_EQ(test_support::read_to_end(silent2.get()), "");
  const std::string log = log_text();
  EXPECT_NE(log.find("devnode: (idle) dropped\n"), std::string::npos) << log;
  EXPECT_NE(log.find("devnode: getinfo ok\n"), std::string::npos) << log;
}

// With a day's idle time-out and block time, only the stop can end the
// silent client's wait and the mining request's, and let run() join their
// threads. The getinfo answered afterwards shows that both connections were
// accepted: the node accepts in order of arrival.
TEST_F(DevnodeServerTest, StopDropsWaitingClientsAndReturns) {
  ServerConfig config;
  config.idle_timeout = std::chrono::hours(24);
  start(config, {"", std::chrono::hours(24)});
  const Fd silent = connect_tcp("127.0.0.1", port(), 10);
  const Fd miner = connect_tcp("127.0.0.1", port(), 10);
  send_all(miner, "mine " + fake_key(1).address + "\n", 10);
  EXPECT_TRUE(starts_with(rpc_call(port(), "getinfo"), "network=mainnet "));
  stop();
  EXPECT_EQ(test_support::read_to_end(silent.get()), "");
  EXPECT_EQ(test_support::read_to_end(miner.get()), "error: the node is shutting down\n");
  EXPECT_THROW(rpc_call(port(), "getinfo"), std::system_error) << "still listening after the stop";
}

// Clients that send nothing, one that trickles, and mines waiting out the
// block time hold no thread that the next client needs. Nothing expires
// within the test: only how the node waits can keep the newcomer waiting.
TEST_F(DevnodeServerTest, IdleTricklingAndMiningClientsDoNotKeepOthersWaiting) {
  raise_open_file_limit();  // both ends of every connection are in this process
  constexpr int SILENT = 300;
  constexpr int MINERS = 70;
  ServerConfig config;
  config.idle_timeout = std::chrono::minutes(5);
  start(config, {"", std::chrono::hours(24)});
  const std::vector<Fd> silent = connect_silent(port(), SILENT);
  Trickler trickler(port());
  std::vector<Fd> miners;
  for (int i = 0; i < MINERS; ++i) {
    miners.push_back(connect_tcp("127.0.0.1", port(), 10));
    send_all(miners.back(), "mine " + fake_key(1).address + "\n", 10);
  }
  const auto asked = Clock::now();
  EXPECT_TRUE(starts_with(rpc_call(port(), "getinfo", 20), "network=mainnet height=0 "));
  EXPECT_LT(seconds_since(asked), 5.0) << "a generous bound: the node should answer in milliseconds";
  EXPECT_FALSE(closed_by_peer(silent.front()));
  EXPECT_FALSE(closed_by_peer(silent.back()));

  stop();
  for (const Fd& miner : miners)
    EXPECT_EQ(test_support::read_to_end(miner.get()), "error: the node is shutting down\n");
  EXPECT_EQ(test_support::read_to_end(silent.back().get()), "");
  EXPECT_LT(trickler.closed_after(), 30.0);
  const std::string log = log_text();
  EXPECT_EQ(count_of(log, "devnode: (stopping) dropped\n"), SILENT + 1u) << log.substr(0, 2000);
  EXPECT_EQ(count_of(log, "devnode: mine error\n"), std::size_t{MINERS});
}

// The deadline runs from the connection, however the bytes come.
TEST_F(DevnodeServerTest, TricklingClientIsDroppedAtItsDeadline) {
  ServerConfig config;
  config.idle_timeout = std::chrono::milliseconds(500);
  start(config);
  Trickler trickler(port());
  const double closed_after = trickler.closed_after();
  EXPECT_GT(closed_after, 0.4);
  EXPECT_LT(closed_after, 5.0) << "a generous bound: the close is due at 0.5 s";
  EXPECT_TRUE(starts_with(rpc_call(port(), "getinfo"), "network=mainnet "));
  EXPECT_NE(log_text().find("devnode: (idle) dropped\n"), std::string::npos);
}

// Full of clients that send nothing, the node drops the one connected
// longest for a newcomer, whatever the time-out.
TEST_F(DevnodeServerTest, FullNodeCrowdsOutTheOldestSilentClient) {
  ServerConfig config;
  config.idle_timeout = std::chrono::minutes(5);
  config.max_connections = 8;
  start(config);
  const std::vector<Fd> silent = connect_silent(port(), 8);
  const auto asked = Clock::now();
  EXPECT_TRUE(starts_with(rpc_call(port(), "getinfo", 20), "network=mainnet "));
  EXPECT_LT(seconds_since(asked), 5.0) << "a generous bound: the node should answer in milliseconds";
  EXPECT_EQ(test_support::read_to_end(silent.front().get()), "") << "the oldest made room";
  EXPECT_FALSE(closed_by_peer(silent.back()));
  const std::string log = log_text();
  EXPECT_EQ(count_of(log, "devnode: (crowded) dropped\n"), 1u) << log;
  EXPECT_NE(log.find("devnode: getinfo ok\n"), std::string::npos) << log;
}

TEST_F(DevnodeServerTest, LogShowsTheCommandAndOutcomeOnly) {
  start({}, {"s3cret", {}});
  const std::string address = fake_key(1).address;
  EXPECT_TRUE(starts_with(rpc_call(port(), "s3cret getbalance " + address), "address="));
  EXPECT_EQ(rpc_call(port(), "getbalance " + address), "error: unauthorized");
  EXPECT_EQ(rpc_call(port(), "s3cret " + address), "error: unknown command");
  EXPECT_EQ(rpc_call(port(), "s3cret sendtx " + address),
            "error: sendtx is refused: transfers come only through "
            "tx_build and sendtx_signed_hash");
  const std::string log = log_text();
  for (const char* line : {"devnode: getbalance ok\n", "devnode: (unauthorized) error\n", "devnode: (unknown) error\n",
                           "devnode: sendtx error\n", "devnode: stopped\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_EQ(log.find(address.substr(0, 16)), std::string::npos) << log;
}

TEST_F(DevnodeServerTest, ListensOnIpv6Loopback) {
  ServerConfig config;
  config.host = "::1";
  try {
    start(config);
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  const Fd sock = connect_tcp("::1", port(), 10);
  send_all(sock, "getinfo\n", 10);
  EXPECT_TRUE(starts_with(test_support::read_to_end(sock.get()), "network=mainnet "));
}

// Several clients at once, every reply checked against the one it must be.
// The throughput is printed for the record, not asserted.
TEST_F(DevnodeServerTest, ManyConcurrentClientsNoneLostOrMisanswered) {
  constexpr int CLIENTS = 4;
  constexpr int REQUESTS_EACH = 1500;
  ServerConfig config;
  start(config);
  std::vector<std::string> addresses;
  for (int i = 0; i < CLIENTS; ++i) {
    addresses.push_back(fake_key(static_cast<std::uint8_t>(10 + i)).address);
    for (int j = 0; j <= i; ++j) ASSERT_TRUE(starts_with(rpc_call(port(), "mine " + addresses[i]), "mined "));
  }
  const std::string info = rpc_call(port(), "getinfo");
  ASSERT_TRUE(starts_with(info, "network=mainnet height=10 ")) << info;
  const std::string fees = "recommended_min_fee=10 min_fee=10 mempool=0";

  std::atomic<int> wrong{0}, failed{0};
  std::string first_wrong;
  std::mutex first_wrong_mutex;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.emplace_back([&, i] {
      const std::string balance =
          "address=" + addresses[i] + " balance=" + std::to_string((i + 1) * 1000) + " pending=0 next_nonce=1";
      for (int k = 0; k < REQUESTS_EACH; ++k) {
        const int kind = (k + i) % 3;
        const std::string request = kind == 0 ? "getbalance " + addresses[i] : kind == 1 ? "fee_info" : "getinfo";
        const std::string& expected = kind == 0 ? balance : kind == 1 ? fees : info;
        try {
          const std::string reply = rpc_exchange(port(), request + "\n");
          if (reply != expected + "\n") {
            if (wrong++ == 0) {
              std::lock_guard lock(first_wrong_mutex);
              first_wrong = request + " -> " + reply;
            }
          }
        } catch (const std::system_error& e) {
          ++failed;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0) << first_wrong;
  const int total = CLIENTS * REQUESTS_EACH;
  std::printf("[ devnode load ] %d requests from %d clients in %.2f s: %.0f requests/s\n", total, CLIENTS, seconds,
              total / seconds);
  RecordProperty("requests_per_second", static_cast<int>(total / seconds));
}

}  // namespace
}  // namespace talvorn::devnode
