/*
 * Builds the exceptions and texts for failed system calls and for an accepted transfer whose
 * wallet update failed, each message complete when it is made.
 */
#include "common/errors.h"

namespace talvorn {

// The generic category reads err as an errno value.
void throw_os_error(int err, const std::string& what) {
  throw OsError(std::error_code(err, std::generic_category()), what);
}

// Builds the exception without throwing it, to reuse the library's wording.
std::string describe_os_error(int err, const std::string& what) {
  return std::system_error(err, std::generic_category(), what).what();
}

// nonce + 1 fits: the send flow stores nothing for a nonce without a successor.
AcceptedButUnsaved::AcceptedButUnsaved(std::string reply, std::int64_t nonce, const std::string& reason,
                                       std::string_view next_command)
    : WalletError("the node accepted the transaction with nonce " + std::to_string(nonce) +
                  ", but the wallet file could not be updated (" + reason + "); start the next " +
                  std::string(next_command) + " with --nonce " + std::to_string(nonce + 1)),
      _reply(std::move(reply)) {}

}  // namespace talvorn
