#pragma once
// The wallet's failures. Every failure the wallet detects itself is a
// WalletError with a complete one-line message; a text that is not a valid
// integer or a wallet file that is not ASCII is a ValueError; operating-system
// failures travel as std::system_error. Only the entry point catches them.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace talvorn {

class WalletError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
