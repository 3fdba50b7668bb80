/*
 * Raises and reads the soft RLIMIT_NOFILE, which a process may lift as far as its hard limit
 * without privileges.
 */
#include "devnode/fd_limit.h"

#include <sys/resource.h>

#include <cstdint>

namespace talvorn::devnode {

void raise_open_file_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t open_file_limit() noexcept {
  rlimit limit{};
  // A failed query reads as no limit.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace talvorn::devnode
