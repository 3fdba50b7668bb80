/*
 * Wraps one kernel epoll instance and turns failed system calls into exceptions, except in remove.
 * The key given to add or modify comes back in data.u64 of the events that wait fills in.
 */
#include "devnode/epoll.h"

#include <errno.h>

#include <algorithm>

#include "common/errors.h"

namespace talvorn::devnode {

Epoll::Epoll() : _fd(::epoll_create1(EPOLL_CLOEXEC)) {
  if (!_fd.valid()) throw_os_error(errno, "epoll_create1");
}

void Epoll::add(int fd, std::uint32_t events, std::uint64_t key) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = key;
  if (::epoll_ctl(_fd.get(), EPOLL_CTL_ADD, fd, &ev) != 0) throw_os_error(errno, "epoll_ctl add");
}

// Replaces the whole registration, so the key must be given again even when only the events
// change.
void Epoll::modify(int fd, std::uint32_t events, std::uint64_t key) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = key;
  if (::epoll_ctl(_fd.get(), EPOLL_CTL_MOD, fd, &ev) != 0) throw_os_error(errno, "epoll_ctl modify");
}

void Epoll::remove(int fd) noexcept { ::epoll_ctl(_fd.get(), EPOLL_CTL_DEL, fd, nullptr); }

std::size_t Epoll::wait(std::span<epoll_event> events, std::chrono::milliseconds timeout) {
  // Clamped before the narrowing to int: 1 << 30 ms is about 12 days, so a longer timeout can
  // return 0 early.
  const long long ms = timeout.count() < 0 ? -1 : std::min<long long>(timeout.count(), 1 << 30);
  const int n = ::epoll_wait(_fd.get(), events.data(), static_cast<int>(events.size()), static_cast<int>(ms));
  if (n < 0) {
    if (errno == EINTR) return 0;
    throw_os_error(errno, "epoll_wait");
  }
  return static_cast<std::size_t>(n);
}

}  // namespace talvorn::devnode
