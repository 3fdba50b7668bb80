#include "storage/hex.h"

#include "common/errors.h"

namespace talvorn {
namespace {

// -1 for a character that is not a hex digit.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void decode_into(std::string_view hex, std::uint8_t* out) {
  if (!_looks_like_hex(hex)) throw WalletError("invalid hex text");
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out[i / 2] = static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
  }
}

}  // namespace

bool _looks_like_hex(std::string_view value) {
  if (value.empty() || value.size() % 2 != 0) return false;
  for (char c : value) {
    if (nibble(c) < 0) return false;
  }
  return true;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

std::vector<std::uint8_t> hex_decode(std::string_view hex) {
  std::vector<std::uint8_t> out(hex.size() / 2);
  decode_into(hex, out.data());
  return out;
}

SecretBytes hex_decode_secret(std::string_view hex) {
  SecretBytes out(hex.size() / 2);
  decode_into(hex, out.data());
  return out;
}

}  // namespace talvorn
