#include "common/locked_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "common/secret.h"

namespace talvorn {
namespace {

std::size_t whole_pages(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

void* locked_allocate(std::size_t size) {
  const std::size_t length = whole_pages(size == 0 ? 1 : size);
  // Locked as it is mapped: one call instead of mmap and mlock, whose
  // draining of every CPU's page lists costs more than the mapping. Past
  // RLIMIT_MEMLOCK the mapping fails, and the pages are then only wiped.
  constexpr int FLAGS = MAP_PRIVATE | MAP_ANONYMOUS;
  void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, FLAGS | MAP_LOCKED, -1, 0);
  if (data == MAP_FAILED) data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, FLAGS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  // Best effort: core dumps are off anyway once a wallet is read.
  ::madvise(data, length, MADV_DONTDUMP);
  return data;
}

void locked_free(void* data, std::size_t size) noexcept {
  if (data == nullptr) return;
  const std::size_t length = whole_pages(size == 0 ? 1 : size);
  // Only the bytes handed out can hold a secret: the rest of the last page
  // was never written.
  secure_wipe(data, size);
  // Unmapping unlocks.
  ::munmap(data, length);
}

}  // namespace talvorn
