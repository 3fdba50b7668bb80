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
  void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  // Both are best effort: core dumps are off anyway once a wallet is read,
  // and an unlocked page is still wiped before it is given back.
  ::madvise(data, length, MADV_DONTDUMP);
  ::mlock(data, length);
  return data;
}

void locked_free(void* data, std::size_t size) noexcept {
  if (data == nullptr) return;
  const std::size_t length = whole_pages(size == 0 ? 1 : size);
  // Only the bytes handed out can hold a secret: the rest of the last page
  // was never written.
  secure_wipe(data, size);
  ::munlock(data, length);
  ::munmap(data, length);
}

}  // namespace talvorn
