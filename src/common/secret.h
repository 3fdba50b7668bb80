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
  explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
  ~SecretBytes() { secure_wipe(bytes_.data(), bytes_.size()); }
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    secure_wipe(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A string that holds secret text (a private key in hex) and wipes it.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string text) : text_(std::move(text)) {}
  ~SecretString() { secure_wipe(text_); }
  SecretString(SecretString&& other) noexcept = default;
  SecretString& operator=(SecretString&& other) noexcept {
    secure_wipe(text_);
    text_ = std::move(other.text_);
    return *this;
  }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  std::string& str() { return text_; }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

}  // namespace talvorn
