#pragma once
// The node's network side: accepts loopback connections and serves each on
// its own thread, up to a cap; the handler behind them is shared.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/constants.h"
#include "common/fd.h"
#include "devnode/request_handler.h"
#include "devnode/signal_fd.h"

namespace talvorn::devnode {

struct ServerConfig {
  std::string host = std::string(DEFAULT_RPC_HOST);
  int port = DEFAULT_RPC_PORT;
  std::chrono::milliseconds idle_timeout{10000};
  // Connections served at once; more wait in the listen queue.
  std::size_t max_connections = 64;
  // Stop on SIGINT or SIGTERM. Construct the server before starting threads.
  bool watch_signals = false;
  // One line per request and the start and stop notices; nullptr for none.
  std::FILE* log = nullptr;
};

class Server {
 public:
  // Binds the listening socket now (see listen_loopback), so port() is
  // known before run(). handler must outlive the server.
  Server(ServerConfig config, RequestHandler& handler);
  // Stops and waits for every connection thread.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }

  // Serves until stop() or a watched signal; then stops accepting, ends the
  // waits of mining requests, drops clients still sending, lets requests
  // being answered finish and joins their threads. Call it once.
  void run();

  // From any thread, also before run().
  void stop();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void accept_one();
  void serve(Fd client, Worker& worker);
  void reap(bool all);
  void log(std::string_view text) const;

  ServerConfig config_;
  RequestHandler& handler_;
  Fd listener_;
  int port_ = 0;
  // Written once by stop() and never read: it stays readable, so every
  // poll that includes it, the accept loop's and each client's, wakes.
  Fd stop_event_;
  // Counts finished connection threads, for the accept loop to join them.
  Fd done_event_;
  std::optional<SignalFd> signals_;
  std::list<std::unique_ptr<Worker>> workers_;  // touched by run() only
};

}  // namespace talvorn::devnode
