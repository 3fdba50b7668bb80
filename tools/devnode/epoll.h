#pragma once
// An epoll instance: descriptors watched for readiness, each known by a
// 64-bit key of the caller's choosing, level-triggered.

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <span>

#include "common/fd.h"

namespace talvorn::devnode {

class Epoll {
 public:
  Epoll();

  // events: EPOLLIN, EPOLLOUT. Throw std::system_error.
  void add(int fd, std::uint32_t events, std::uint64_t key);
  void modify(int fd, std::uint32_t events, std::uint64_t key);
  // Also safe for a descriptor that is not watched.
  void remove(int fd) noexcept;

  // Fills events with what is ready, waiting at most timeout (negative: no
  // limit); returns how many. A signal returns 0.
  std::size_t wait(std::span<epoll_event> events, std::chrono::milliseconds timeout);

 private:
  Fd _fd;
};

}  // namespace talvorn::devnode
