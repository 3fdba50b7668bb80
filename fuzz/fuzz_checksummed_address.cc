// Addresses typed or pasted by a person. Any text either is refused with one
// of the wallet's errors or decodes to the 128 hex digits whose checksummed
// form is the text itself (in lower case); the bech32m decoder under it
// reports positions inside the text and decodes only what it re-encodes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/bech32m.h"
#include "common/errors.h"
#include "common/text.h"
#include "storage/checksummed_address.h"

namespace {

void check_decoder(std::string_view text, std::string_view prefix) {
  const talvorn::Bech32mDecoded decoded = talvorn::bech32m_decode(text, talvorn::BECH32M_MAX_LENGTH, prefix);
  for (std::size_t position : decoded.positions) {
    if (position >= text.size()) std::abort();
  }
  if (decoded.fault != talvorn::Bech32mFault::NONE) return;
  if (talvorn::bech32m_encode(decoded.prefix, decoded.values) != talvorn::ascii_lower(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_decoder(text, {});
  check_decoder(text, talvorn::CHECKSUMMED_ADDRESS_PREFIX);
  std::string hex;
  try {
    hex = talvorn::address_from_checksummed(text, "address");
  } catch (const talvorn::WalletError&) {
    return 0;
  }
  if (!talvorn::is_address_hex(hex)) std::abort();
  if (talvorn::checksummed_address(hex) != talvorn::ascii_lower(text)) std::abort();
  return 0;
}
