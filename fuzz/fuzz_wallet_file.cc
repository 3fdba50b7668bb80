// Any text either is refused with one of the wallet's own errors or reads as
// a record that the wallet writes and reads back unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/errors.h"
#include "storage/wallet_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  talvorn::WalletRecord record;
  try {
    record = talvorn::parse_wallet(text);
  } catch (const talvorn::WalletError&) {
    return 0;
  } catch (const talvorn::ValueError&) {
    return 0;
  }
  if (talvorn::parse_wallet(talvorn::format_wallet(record).str()) != record) std::abort();
  return 0;
}
