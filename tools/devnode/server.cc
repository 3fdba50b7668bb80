#include "devnode/server.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "common/errors.h"
#include "devnode/connection.h"
#include "devnode/fd_limit.h"
#include "devnode/listener.h"

namespace talvorn::devnode {
namespace {

// Event keys below FIRST_CONNECTION_KEY name the node's own descriptors;
// connections get keys that are never reused, so that an event already
// fetched for a closed connection cannot reach the next one on its fd.
constexpr std::uint64_t STOP_KEY = 0;
constexpr std::uint64_t WAKE_KEY = 1;
constexpr std::uint64_t SIGNAL_KEY = 2;
constexpr std::uint64_t LISTENER_KEY = 3;
constexpr std::uint64_t FIRST_CONNECTION_KEY = 16;

// How long a refused client may go on sending after its reply.
constexpr auto MAX_DRAIN_TIME = std::chrono::seconds(2);
// Descriptors left for the state file, liboqs and the node's own.
constexpr std::size_t RESERVED_FDS = 64;
// Workers kept while idle; the others end after lingering this long.
constexpr std::size_t KEPT_WORKERS = 4;
constexpr auto WORKER_LINGER = std::chrono::seconds(10);
// Accepting again at once after running out of descriptors would spin.
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(100);
// Connections accepted per wake-up before the others get their turn.
constexpr int ACCEPT_BATCH = 64;

Fd make_eventfd() {
  Fd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.valid()) throw_os_error(errno, "eventfd");
  return fd;
}

void post(const Fd& event) {
  const std::uint64_t one = 1;
  // Fails only when the counter is saturated, which still means readable.
  [[maybe_unused]] ssize_t n = ::write(event.get(), &one, sizeof one);
}

void clear(const Fd& event) {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(event.get(), &count, sizeof count);
}

bool is_resource_shortage(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

std::size_t capacity_for(std::size_t wanted) {
  const std::size_t limit = open_file_limit();
  const std::size_t room = limit > 2 * RESERVED_FDS ? limit - RESERVED_FDS : limit / 2;
  return std::max<std::size_t>(1, std::min(wanted, room));
}

}  // namespace

Server::Server(ServerConfig config, RequestHandler& handler)
    : _config(std::move(config)),
      _handler(handler),
      _listener(listen_loopback(_config.host, _config.port)),
      _port(bound_port(_listener)),
      _capacity(capacity_for(_config.max_connections)),
      _stop_event(make_eventfd()),
      _wake_event(make_eventfd()),
      _next_key(FIRST_CONNECTION_KEY),
      _workers([this](Request& request) { answer(request); }, _capacity, KEPT_WORKERS, WORKER_LINGER) {
  if (_config.watch_signals) _signals.emplace();
  _epoll.add(_stop_event.get(), EPOLLIN, STOP_KEY);
  _epoll.add(_wake_event.get(), EPOLLIN, WAKE_KEY);
  if (_signals) _epoll.add(_signals->fd(), EPOLLIN, SIGNAL_KEY);
}

Server::~Server() {
  stop();
  _handler.shutdown();
}

void Server::stop() { post(_stop_event); }

void Server::log(std::string_view text) const {
  if (_config.log == nullptr || text.empty()) return;
  // One write per line, so that lines from different threads never mix.
  const std::string line = "devnode: " + std::string(text) + "\n";
  // A log that cannot be written is no reason to stop serving.
  (void)std::fwrite(line.data(), 1, line.size(), _config.log);
  (void)std::fflush(_config.log);
}

void Server::run() {
  log("listening on " + _config.host + " port " + std::to_string(_port));
  std::array<epoll_event, 256> events;
  while (!_stopping || _open > 0) {
    const Clock::time_point now = Clock::now();
    update_listening(now);
    const std::size_t count = _epoll.wait(events, time_to_next_deadline(now));
    for (std::size_t i = 0; i < count; ++i) dispatch(events[i]);
    expire(Clock::now());
  }
  log("stopped");
}

void Server::dispatch(const epoll_event& event) {
  switch (event.data.u64) {
    case STOP_KEY:
      begin_stop();
      return;
    case WAKE_KEY:
      clear(_wake_event);
      take_unsent();
      return;
    case SIGNAL_KEY:
      if (int signo = _signals->take(); signo != 0) {
        log("stopping on signal " + std::to_string(signo));
        begin_stop();
      }
      return;
    case LISTENER_KEY:
      accept_ready();
      return;
  }
  const auto it = _connections.find(event.data.u64);
  if (it == _connections.end()) return;  // closed earlier in this batch
  switch (it->second.phase) {
    case Phase::READING:
      read_from(it->first, it->second);
      return;
    case Phase::WRITING:
      write_to(it->first, it->second);
      return;
    case Phase::DRAINING:
      drain_from(it->first, it->second);
      return;
  }
}

void Server::accept_ready() {
  for (int i = 0; i < ACCEPT_BATCH && _listening; ++i) {
    // Only the loop adds connections, so a full node stays full meanwhile.
    if (_open >= _capacity && _reading.empty()) return;
    Fd client(::accept4(_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.valid()) {
      const int err = errno;
      if (is_resource_shortage(err)) {
        if (make_room()) continue;
        log(std::string("accept: ") + std::strerror(err));
        _accept_paused_until = Clock::now() + ACCEPT_PAUSE;
        return;
      }
      if (err == EINTR || err == ECONNABORTED) continue;
      return;  // none waiting
    }
    if (_open >= _capacity) make_room();
    admit(std::move(client));
  }
}

// Drops the connection that has been sending its line the longest: a node
// full of clients that send nothing still answers the next one.
bool Server::make_room() {
  if (_reading.empty()) return false;
  close(_reading.begin()->second, "(crowded) dropped");
  return true;
}

void Server::admit(Fd socket) {
  ++_open;
  Connection c;
  c.socket = std::move(socket);
  c.deadline = Clock::now() + _config.idle_timeout;
  // The line has often arrived with the connection.
  const ReadStatus status = read_request(c.socket.get(), c.data);
  if (status == ReadStatus::PENDING) {
    const Clock::time_point deadline = c.deadline;
    if (const std::uint64_t key = watch(std::move(c), EPOLLIN); key != 0) _reading.emplace(deadline, key);
    return;
  }
  hand_over(status, std::move(c.socket), std::move(c.data));
}

void Server::read_from(std::uint64_t key, Connection& c) {
  const ReadStatus status = read_request(c.socket.get(), c.data);
  if (status == ReadStatus::PENDING) return;
  _epoll.remove(c.socket.get());
  _reading.erase({c.deadline, key});
  Fd socket = std::move(c.socket);
  std::string line = std::move(c.data);
  _connections.erase(key);
  hand_over(status, std::move(socket), std::move(line));
}

void Server::hand_over(ReadStatus status, Fd socket, std::string line) {
  if (status != ReadStatus::LINE && status != ReadStatus::OVERSIZE) {
    socket.reset();  // closed before a line, or broken: nothing to answer
    --_open;
    return;
  }
  if (!_workers.submit({std::move(socket), std::move(line), status == ReadStatus::OVERSIZE})) {
    log("cannot start a worker thread; the request waits for a busy one");
  }
}

void Server::write_to(std::uint64_t key, Connection& c) {
  switch (write_reply(c.socket.get(), c.data)) {
    case WriteStatus::PENDING:
      return;
    case WriteStatus::FAILED:
      close(key, c.outcome + " (client gone before the reply)");
      return;
    case WriteStatus::DONE:
      break;
  }
  if (!c.drain || _stopping) {
    close(key, c.outcome);
    return;
  }
  log(c.outcome);
  ::shutdown(c.socket.get(), SHUT_WR);
  const auto drain_time = std::min<Clock::duration>(_config.idle_timeout, MAX_DRAIN_TIME);
  set_phase(key, c, Phase::DRAINING, Clock::now() + drain_time);
}

void Server::drain_from(std::uint64_t key, Connection& c) {
  if (!drain(c.socket.get(), c.drained)) close(key, "");
}

void Server::take_unsent() {
  std::vector<Unsent> taken;
  {
    std::lock_guard lock(_unsent_mutex);
    taken.swap(_unsent);
  }
  for (Unsent& u : taken) {
    Connection c;
    c.socket = std::move(u.socket);
    c.phase = Phase::WRITING;
    c.deadline = Clock::now() + _config.idle_timeout;
    c.data = std::move(u.rest);
    c.drain = u.drain;
    c.outcome = std::move(u.outcome);
    const Clock::time_point deadline = c.deadline;
    if (const std::uint64_t key = watch(std::move(c), EPOLLOUT); key != 0) _sending.emplace(deadline, key);
  }
}

void Server::expire(Clock::time_point now) {
  while (!_reading.empty() && _reading.begin()->first <= now) close(_reading.begin()->second, "(idle) dropped");
  while (!_sending.empty() && _sending.begin()->first <= now) {
    const std::uint64_t key = _sending.begin()->second;
    const Connection& c = _connections.at(key);
    close(key, c.phase == Phase::WRITING ? c.outcome + " (client gone before the reply)" : "");
  }
}

// Replies already being written still go out, each within its deadline;
// requests still being answered are answered, and their mines end at once.
void Server::begin_stop() {
  if (_stopping) return;
  _stopping = true;
  _epoll.remove(_stop_event.get());
  if (_signals) _epoll.remove(_signals->fd());
  _listening = false;
  _listener.reset();
  while (!_reading.empty()) close(_reading.begin()->second, "(stopping) dropped");
  std::vector<std::uint64_t> draining;
  for (const auto& [key, c] : _connections) {
    if (c.phase == Phase::DRAINING) draining.push_back(key);
  }
  for (std::uint64_t key : draining) close(key, "");
  _handler.shutdown();
}

void Server::update_listening(Clock::time_point now) {
  const bool wanted = _listener.valid() && now >= _accept_paused_until && (_open < _capacity || !_reading.empty());
  if (wanted == _listening) return;
  if (wanted) {
    _epoll.add(_listener.get(), EPOLLIN, LISTENER_KEY);
  } else {
    _epoll.remove(_listener.get());
  }
  _listening = wanted;
}

std::chrono::milliseconds Server::time_to_next_deadline(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  const auto consider = [&next](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
  if (!_reading.empty()) consider(_reading.begin()->first);
  if (!_sending.empty()) consider(_sending.begin()->first);
  if (_accept_paused_until > now) consider(_accept_paused_until);
  if (!next) return std::chrono::milliseconds(-1);
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(*next - now), std::chrono::milliseconds(0));
}

// Returns the connection's key, or 0 when it cannot be watched and is gone.
std::uint64_t Server::watch(Connection c, std::uint32_t events) {
  const std::uint64_t key = _next_key++;
  try {
    _epoll.add(c.socket.get(), events, key);
  } catch (const std::system_error& e) {
    log(std::string("cannot watch a connection: ") + e.what());
    --_open;
    return 0;
  }
  _connections.emplace(key, std::move(c));
  return key;
}

void Server::set_phase(std::uint64_t key, Connection& c, Phase phase, Clock::time_point deadline) {
  Deadlines& from = c.phase == Phase::READING ? _reading : _sending;
  Deadlines& to = phase == Phase::READING ? _reading : _sending;
  from.erase({c.deadline, key});
  c.phase = phase;
  c.deadline = deadline;
  to.emplace(deadline, key);
  _epoll.modify(c.socket.get(), phase == Phase::WRITING ? EPOLLOUT : EPOLLIN, key);
}

// log_text may refer into the connection: it is logged before the
// connection goes.
void Server::close(std::uint64_t key, std::string_view log_text) {
  const auto it = _connections.find(key);
  if (it == _connections.end()) return;
  log(log_text);
  Connection& c = it->second;
  _epoll.remove(c.socket.get());
  (c.phase == Phase::READING ? _reading : _sending).erase({c.deadline, key});
  _connections.erase(it);
  --_open;
}

void Server::answer(Request& request) {
  const Reply reply = _handler.handle(request.line);
  std::string outcome = reply.command + (reply.ok() ? " ok" : " error");
  std::string rest = reply.line + "\n";
  const WriteStatus status = write_reply(request.socket.get(), rest);
  if (status == WriteStatus::FAILED) {
    closed_by_worker(request.socket, outcome + " (client gone before the reply)");
    return;
  }
  if (status == WriteStatus::DONE && !request.oversize) {
    closed_by_worker(request.socket, outcome);
    return;
  }
  {
    std::lock_guard lock(_unsent_mutex);
    _unsent.push_back({std::move(request.socket), std::move(rest), request.oversize, std::move(outcome)});
  }
  post(_wake_event);
}

// The loop sleeps while the node is full or stopping and every connection is
// with a worker; a closed one may be what it waits for.
void Server::closed_by_worker(Fd& socket, std::string_view log_text) {
  log(log_text);
  socket.reset();
  if (_open.fetch_sub(1) >= _capacity || _stopping) post(_wake_event);
}

}  // namespace talvorn::devnode
