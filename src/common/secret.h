#pragma once
// Holders for key material that wipe it when they go away, so no copy of a
// secret key outlives the operation that needed it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvorn {

void secure_wipe(void* data, std::size_t size) noexcept;
void secure_wipe(std::string& text) noexcept;

// A fixed-size byte buffer, zero-filled, wiped on destruction. Move-only.
class SecretBytes {
 public:
  explicit SecretBytes(std::size_t size) : _bytes(size, 0) {}
  ~SecretBytes() { secure_wipe(_bytes.data(), _bytes.size()); }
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
  std::vector<std::uint8_t> _bytes;
};

// A string that holds secret text (a private key in hex) and wipes it.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string text) : _text(std::move(text)) {}
  ~SecretString() { secure_wipe(_text); }
  SecretString(SecretString&& other) noexcept = default;
  SecretString& operator=(SecretString&& other) noexcept {
    secure_wipe(_text);
    _text = std::move(other._text);
    return *this;
  }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  std::string& str() { return _text; }
  const std::string& str() const { return _text; }

 private:
  std::string _text;
};

}  // namespace talvorn
