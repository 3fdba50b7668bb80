#include "storage/hex.h"

#include <array>

#include "common/errors.h"

namespace talvorn {
namespace {

// The value of each hex digit, and NOT_HEX for every other byte: a wallet
// file holds some 15,000 hex digits, checked and decoded at every start.
constexpr std::uint8_t NOT_HEX = 0x10;

constexpr std::array<std::uint8_t, 256> make_nibbles() {
  std::array<std::uint8_t, 256> table{};
  for (auto& value : table) value = NOT_HEX;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return table;
}
constexpr std::array<std::uint8_t, 256> NIBBLES = make_nibbles();

std::uint8_t nibble(char c) { return NIBBLES[static_cast<unsigned char>(c)]; }

// Checks and decodes in one pass; what it wrote is the caller's to discard
// when it throws.
void decode_into(std::string_view hex, std::uint8_t* out) {
  if (hex.empty() || hex.size() % 2 != 0) throw WalletError("invalid hex text");
  std::uint8_t seen = 0;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::uint8_t high = nibble(hex[i]);
    const std::uint8_t low = nibble(hex[i + 1]);
    seen |= high | low;
    out[i / 2] = static_cast<std::uint8_t>(high << 4 | (low & 0xf));
  }
  if ((seen & NOT_HEX) != 0) throw WalletError("invalid hex text");
}

}  // namespace

bool _looks_like_hex(std::string_view value) {
  if (value.empty() || value.size() % 2 != 0) return false;
  std::uint8_t seen = 0;
  for (char c : value) seen |= nibble(c);
  return (seen & NOT_HEX) == 0;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = DIGITS[bytes[i] >> 4];
    out[2 * i + 1] = DIGITS[bytes[i] & 0xf];
  }
  return out;
}

SecretString hex_encode_secret(const SecretBytes& bytes) {
  // Filled in place: a string built elsewhere and copied would leave an
  // unwiped copy of the key behind.
  static constexpr char DIGITS[] = "0123456789abcdef";
  SecretString out;
  out.str().assign(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.str()[2 * i] = DIGITS[bytes.data()[i] >> 4];
    out.str()[2 * i + 1] = DIGITS[bytes.data()[i] & 0xf];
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
