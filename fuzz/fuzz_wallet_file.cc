// Any text either is refused with one of the wallet's own errors or reads as
// a record, plain or sealed, that the wallet writes and reads back unchanged,
// and whose written text reads back to the same text. A record read from a
// file that mixes the plain and sealed forms is left out: the wallet store
// never writes one back.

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
  if (record.mixed_forms) return 0;
  const talvorn::SecretString written = talvorn::format_wallet(record);
  const talvorn::WalletRecord again = talvorn::parse_wallet(written.str());
  if (again != record) std::abort();
  if (talvorn::format_wallet(again).str() != written.str()) std::abort();
  return 0;
}
