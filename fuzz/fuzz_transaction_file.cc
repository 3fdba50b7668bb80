// The transaction file crosses from the networked machine to the offline
// signer, so its reader meets whatever a compromised machine writes. Any text
// either is refused with one short line that cannot carry the file's values
// back out, or reads as a transaction that the wallet writes and reads back
// unchanged, and whose written text reads back to the same text.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "storage/transaction_format.h"

namespace {

// Longer than any message the reader composes, far shorter than a value
// worth hiding (an address has 128 characters, a key thousands).
constexpr std::size_t MAX_MESSAGE = 120;

void check_message(std::string_view message) {
  if (message.empty() || message.size() > MAX_MESSAGE) std::abort();
  if (!std::all_of(message.begin(), message.end(), [](char c) { return c >= 0x20 && c <= 0x7e; })) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  talvorn::TransactionFile tx;
  try {
    tx = talvorn::parse_transaction(text);
  } catch (const talvorn::WalletError& e) {
    check_message(e.what());
    return 0;
  } catch (const talvorn::ValueError& e) {
    check_message(e.what());
    return 0;
  }
  const std::string written = talvorn::format_transaction(tx);
  const talvorn::TransactionFile again = talvorn::parse_transaction(written);
  if (again != tx) std::abort();
  if (talvorn::format_transaction(again) != written) std::abort();
  return 0;
}
