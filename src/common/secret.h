#pragma once
// Holders for key material that wipe it when they go away, so no copy of a
// secret key outlives the operation that needed it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/locked_memory.h"

namespace talvorn {

void secure_wipe(void* data, std::size_t size) noexcept;
void secure_wipe(std::string& text) noexcept;
void secure_wipe(SecretText& text) noexcept;
// For a destructor: text in a buffer of its own is wiped by the locked
// allocator as the buffer is freed, so only text short enough to sit in the
// string object itself is wiped here.
void wipe_before_free(SecretText& text) noexcept;

// A fixed-size byte buffer, zero-filled, in locked memory, wiped on
// destruction. Move-only.
class SecretBytes {
 public:
  explicit SecretBytes(std::size_t size) : _bytes(size, 0) {}
  // The locked allocator wipes every byte it handed out as it frees them.
  ~SecretBytes() = default;
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    secure_wipe(_bytes.data(), _bytes.size());
    _bytes = std::move(other._bytes);
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() { return _bytes.data(); }
  const std::uint8_t* data() const { return _bytes.data(); }
  std::size_t size() const { return _bytes.size(); }

 private:
  std::vector<std::uint8_t, LockedAllocator<std::uint8_t>> _bytes;
};

// A string that holds secret text (a private key in hex, a passphrase) in
// locked memory and wipes it. Even empty it owns a locked buffer, so that
// text appended later never sits in the object itself.
class SecretString {
 public:
  SecretString() { _text.reserve(MIN_CAPACITY); }
  explicit SecretString(std::string_view text) {
    _text.reserve(text.size() < MIN_CAPACITY ? MIN_CAPACITY : text.size());
    _text.assign(text);
  }
  ~SecretString() { wipe_before_free(_text); }
  SecretString(SecretString&& other) noexcept = default;
  SecretString& operator=(SecretString&& other) noexcept {
    secure_wipe(_text);
    _text = std::move(other._text);
    return *this;
  }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  // size zero bytes in one allocation, for a reader to fill: a default
  // SecretString resized would map its first buffer for nothing.
  static SecretString of_size(std::size_t size) {
    SecretString text(NO_BUFFER);
    text._text.reserve(size < MIN_CAPACITY ? MIN_CAPACITY : size);
    text._text.resize(size);
    return text;
  }

  // An empty text with room for capacity characters in its first buffer:
  // each buffer outgrown is one more locked mapping to make and wipe.
  static SecretString with_capacity(std::size_t capacity) {
    SecretString text(NO_BUFFER);
    text._text.reserve(capacity < MIN_CAPACITY ? MIN_CAPACITY : capacity);
    return text;
  }

  SecretText& str() { return _text; }
  const SecretText& str() const { return _text; }

 private:
  static constexpr std::size_t MIN_CAPACITY = 64;
  enum NoBuffer { NO_BUFFER };
  explicit SecretString(NoBuffer) {}
  SecretText _text;
};

// text with A-Z in lower case, built in locked memory: no unwiped copy of
// a key is left on the heap on the way.
SecretString ascii_lower_secret(std::string_view text);

}  // namespace talvorn
