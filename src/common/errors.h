#pragma once
// The wallet's failures, under one root: Error, whose message is complete
// and fits on one line. main catches the root alone, prints "error: " and
// the message, and returns 1. Its kinds:
// - WalletError: every failure the wallet detects itself;
// - OsError: an operating-system call that failed, with its errno (code());
// - ValueError: a value that does not convert (a text that is not a valid
//   integer, a wallet file that is not ASCII).
// Each kind is also the standard exception it has always been (OsError a
// std::system_error), so that a caller that handles one kind, or any
// std::exception, catches it as before; the root is beside those bases.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace talvorn {

class Error {
 public:
  virtual const char* what() const noexcept = 0;

 protected:
  Error() = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  ~Error() = default;
};

class WalletError : public std::runtime_error, public Error {
 public:
  using std::runtime_error::runtime_error;
  const char* what() const noexcept override { return std::runtime_error::what(); }
};

class ValueError : public std::runtime_error, public Error {
 public:
  using std::runtime_error::runtime_error;
  const char* what() const noexcept override { return std::runtime_error::what(); }
};

// "WHAT: reason", reason the description of code.
class OsError : public std::system_error, public Error {
 public:
  OsError(std::error_code code, const std::string& what) : std::system_error(code, what) {}
  const char* what() const noexcept override { return std::system_error::what(); }
};

// An operating-system failure with errno's description, prefixed by what was
// being done ("open data/talvorn.wallet: Permission denied").
[[noreturn]] void throw_os_error(int err, const std::string& what);

// The same text as the message of throw_os_error's exception.
std::string describe_os_error(int err, const std::string& what);

// The node accepted a transfer, but the wallet file could not be updated with
// the next nonce. Not a failure of the send: the reply is its result, and the
// user must learn both that the money moved and where the next send starts.
class AcceptedButUnsaved : public WalletError {
 public:
  // next_command names the command that continues with --nonce.
  AcceptedButUnsaved(std::string reply, std::int64_t nonce, const std::string& reason,
                     std::string_view next_command = "send");
  const std::string& reply() const { return _reply; }

 private:
  std::string _reply;
};

}  // namespace talvorn
