#pragma once
// Memory for secrets (key bytes, the key's hex, passphrases, derived keys):
// whole pages of their own, locked in RAM so that they never reach swap,
// left out of core dumps, and wiped before they are given back. A lock the
// system refuses (RLIMIT_MEMLOCK used up) is not an error: the pages are
// then only wiped, as before. Pages, not libsodium's guarded heap: that
// would need libsodium initialised in every command that reads a wallet
// file, where these cost one mmap at the first secret.

#include <cstddef>
#include <string>
#include <string_view>

namespace talvorn {

// size bytes, zero-filled, in pages of their own; throws std::bad_alloc.
void* locked_allocate(std::size_t size);
// Wipes, unlocks and returns what locked_allocate gave for size bytes.
void locked_free(void* data, std::size_t size) noexcept;

template <typename T>
struct LockedAllocator {
  using value_type = T;

  LockedAllocator() noexcept = default;
  template <typename U>
  LockedAllocator(const LockedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(locked_allocate(n * sizeof(T))); }
  void deallocate(T* data, std::size_t n) noexcept { locked_free(data, n * sizeof(T)); }

  template <typename U>
  bool operator==(const LockedAllocator<U>&) const noexcept {
    return true;
  }
};

// Text that holds a secret: a string whose buffer is locked memory. Text of
// up to 15 characters fits in the object itself; SecretString reserves more
// so that even a short passphrase lives in locked pages.
using SecretText = std::basic_string<char, std::char_traits<char>, LockedAllocator<char>>;

// Compares with other text without copying the secret out of its pages.
inline bool operator==(const SecretText& secret, std::string_view text) { return std::string_view(secret) == text; }

}  // namespace talvorn
