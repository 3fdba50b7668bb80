#pragma once
// Owns one file descriptor (file, directory or socket) and closes it on every
// path. Move-only.

#include <string_view>
#include <utility>

namespace talvorn {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : _fd(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      _fd = std::exchange(other._fd, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return _fd; }
  bool valid() const { return _fd >= 0; }
  void reset() noexcept;

 private:
  int _fd = -1;
};

// Writes all of data to fd, retrying short writes and EINTR; any other
// failure throws std::system_error "write WHAT: reason".
void write_all(int fd, std::string_view data, std::string_view what);

}  // namespace talvorn
