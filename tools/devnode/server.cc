#include "devnode/server.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <system_error>

#include "common/errors.h"
#include "devnode/connection.h"
#include "devnode/listener.h"

namespace talvorn::devnode {
namespace {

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

// Out of descriptors or memory: accepting again at once would spin.
bool is_resource_shortage(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

Server::Server(ServerConfig config, RequestHandler& handler)
    : config_(std::move(config)),
      handler_(handler),
      listener_(listen_loopback(config_.host, config_.port)),
      port_(bound_port(listener_)),
      stop_event_(make_eventfd()),
      done_event_(make_eventfd()) {
  if (config_.watch_signals) signals_.emplace();
}

Server::~Server() {
  stop();
  handler_.shutdown();
  reap(true);
}

void Server::stop() { post(stop_event_); }

void Server::log(std::string_view text) const {
  if (config_.log == nullptr) return;
  // One write per line, so that lines from different threads never mix.
  const std::string line = "devnode: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), config_.log);
  std::fflush(config_.log);
}

void Server::run() {
  log("listening on " + config_.host + " port " + std::to_string(port_));
  for (;;) {
    pollfd fds[4];
    nfds_t count = 0;
    fds[count++] = {stop_event_.get(), POLLIN, 0};
    fds[count++] = {done_event_.get(), POLLIN, 0};
    if (signals_) fds[count++] = {signals_->fd(), POLLIN, 0};
    const bool accepting = workers_.size() < config_.max_connections;
    if (accepting) fds[count++] = {listener_.get(), POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno, "poll");
    }
    if (fds[0].revents != 0) break;
    if (signals_ && fds[2].revents != 0) {
      if (int signo = signals_->take(); signo != 0) {
        log("stopping on signal " + std::to_string(signo));
        break;
      }
    }
    if (fds[1].revents != 0) {
      clear(done_event_);
      reap(false);
    }
    if (accepting && fds[count - 1].revents != 0) accept_one();
  }
  listener_.reset();
  stop();
  handler_.shutdown();
  reap(true);
  log("stopped");
}

void Server::accept_one() {
  Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!client.valid()) {
    const int err = errno;
    if (is_resource_shortage(err)) {
      log(std::string("accept: ") + std::strerror(err));
      ::usleep(100 * 1000);
    }
    return;  // otherwise the client went away first, or a signal came
  }
  auto worker = std::make_unique<Worker>();
  Worker& w = *worker;
  try {
    w.thread = std::thread([this, &w, client = std::move(client)]() mutable { serve(std::move(client), w); });
  } catch (const std::system_error& e) {
    log(std::string("cannot start a connection thread: ") + e.what());
    return;
  }
  workers_.push_back(std::move(worker));
}

void Server::serve(Fd client, Worker& worker) {
  const std::string outcome = serve_connection(std::move(client), handler_, config_.idle_timeout, stop_event_.get());
  if (!outcome.empty()) log(outcome);
  worker.done = true;
  post(done_event_);
}

void Server::reap(bool all) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (all || (*it)->done) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace talvorn::devnode
