#pragma once
// A node stand-in of another user: a child process that has become
// FOREIGN_UID before it listens, so that the kernel lists its sockets as that
// user's. It answers every request line with FOREIGN_REPLY and passes every
// byte it receives to the test. Only root can make one.

#include <sys/types.h>

#include <string>

#include "common/fd.h"

namespace talvorn::test_support {

inline constexpr uid_t FOREIGN_UID = 65534;
inline constexpr char FOREIGN_REPLY[] = "ok from the other user\n";

class ForeignListener {
 public:
  // bind_address: "127.0.0.1", "::1", or "::" for a dual-stack wildcard; port
  // 0 takes a free one. toggle: open the listener and close it again every
  // 300 µs or so (keeping the connections it took) rather than listening
  // throughout, as an impostor racing the wallet's checks would. Throws
  // std::runtime_error when the child cannot listen.
  explicit ForeignListener(const std::string& bind_address, int port = 0, bool toggle = false);
  ~ForeignListener();
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  int port() const { return _port; }

  struct Received {
    std::string bytes;       // every byte received, in order of arrival per connection
    std::size_t accepted{};  // connections taken by accept()
  };
  // Stops the child once it has also taken in the connections still waiting
  // in its queue (a byte sent is a byte seen), and returns what it received.
  Received stop();
  // The bytes alone.
  std::string stop_bytes() { return stop().bytes; }

 private:
  Fd _bytes;
  Fd _accepts;
  Fd _stop;
  pid_t _pid = -1;
  int _port = 0;
};

}  // namespace talvorn::test_support
