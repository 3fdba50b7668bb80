#pragma once
// The node's network side. One event-loop thread accepts loopback
// connections and reads every client's request line without blocking, under
// a deadline per connection; only a whole line goes to a worker, which
// answers it and sends the reply when the socket takes it at once (what it
// does not take, the loop sends). So clients that connect and send nothing,
// or trickle, hold a descriptor until their deadline but no thread, and a
// slow reader holds no worker.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/constants.h"
#include "common/fd.h"
#include "devnode/connection.h"
#include "devnode/epoll.h"
#include "devnode/request_handler.h"
#include "devnode/signal_fd.h"
#include "devnode/worker_pool.h"

namespace talvorn::devnode {

struct ServerConfig {
  std::string host = std::string(DEFAULT_RPC_HOST);
  int port = DEFAULT_RPC_PORT;
  // How long a client has, from its connection, to send its whole request
  // line; also how long its reply may take to go out.
  std::chrono::milliseconds idle_timeout{2000};
  // Connections held at once: sending, being answered or taking their
  // reply; the node also keeps clear of its open-file limit. A connection
  // that arrives when all are taken crowds out the one that has been
  // sending its line the longest.
  std::size_t max_connections = 4096;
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
  // Stops and waits for the workers.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return _port; }

  // Serves until stop() or a watched signal; then stops accepting, ends the
  // waits of mining requests, drops clients still sending, lets requests
  // being answered finish, sends their replies and returns. Call it once.
  void run();

  // From any thread, also before run().
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  using Deadlines = std::set<std::pair<Clock::time_point, std::uint64_t>>;

  // A whole request line, on its way to a worker.
  struct Request {
    Fd socket;
    std::string line;
    bool oversize = false;
  };
  // A reply that the socket did not take at once, back to the loop.
  struct Unsent {
    Fd socket;
    std::string rest;
    bool drain = false;   // the request was refused for its size
    std::string outcome;  // the log line once it is sent
  };
  enum class Phase { READING, WRITING, DRAINING };
  // A connection the loop watches.
  struct Connection {
    Fd socket;
    Phase phase = Phase::READING;
    Clock::time_point deadline;
    std::string data;  // the request so far, or the reply still to send
    bool drain = false;
    std::string outcome;
    std::size_t drained = 0;
  };

  // The loop.
  void dispatch(const epoll_event& event);
  void accept_ready();
  bool make_room();
  void admit(Fd socket);
  void read_from(std::uint64_t key, Connection& c);
  void hand_over(ReadStatus status, Fd socket, std::string line);
  void write_to(std::uint64_t key, Connection& c);
  void drain_from(std::uint64_t key, Connection& c);
  void take_unsent();
  void expire(Clock::time_point now);
  void begin_stop();
  void update_listening(Clock::time_point now);
  std::chrono::milliseconds time_to_next_deadline(Clock::time_point now) const;
  std::uint64_t watch(Connection c, std::uint32_t events);
  void set_phase(std::uint64_t key, Connection& c, Phase phase, Clock::time_point deadline);
  void close(std::uint64_t key, std::string_view log_text);

  // Workers.
  void answer(Request& request);
  void closed_by_worker(Fd& socket, std::string_view log_text);

  void log(std::string_view text) const;

  ServerConfig _config;
  RequestHandler& _handler;
  Fd _listener;
  int _port = 0;
  std::size_t _capacity = 0;  // connections held at once
  // Written once by stop() and never read: it stays readable until the loop
  // has seen it.
  Fd _stop_event;
  // Wakes the loop for replies handed back, and for connections that
  // workers closed while the node is full or stopping.
  Fd _wake_event;
  std::optional<SignalFd> _signals;

  // Touched by the loop only.
  Epoll _epoll;
  std::unordered_map<std::uint64_t, Connection> _connections;
  Deadlines _reading;  // sorted by deadline, hence by age
  Deadlines _sending;  // writing and draining
  std::uint64_t _next_key;
  bool _listening = false;
  Clock::time_point _accept_paused_until{};

  // Shared with the workers.
  std::atomic<std::size_t> _open{0};  // connections held, by the loop or a worker
  std::atomic<bool> _stopping{false};
  std::mutex _unsent_mutex;
  std::vector<Unsent> _unsent;

  // Last, so that its workers end before anything they use is gone.
  WorkerPool<Request> _workers;
};

}  // namespace talvorn::devnode
