#include "common/hex.h"

#include <nettle/base16.h>
#include <sodium.h>

#include <algorithm>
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

// For decoding, the digit's value already in its place in the byte (high or
// low half) with a bit above the byte for every other character: one OR
// makes the byte and carries the verdict, so that decoding and checking are
// one pass.
constexpr std::uint16_t BAD_DIGIT = 0x100;

constexpr std::array<std::uint16_t, 256> make_placed(int shift) {
  std::array<std::uint16_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const std::uint8_t value = NIBBLES[static_cast<std::size_t>(c)];
    table[static_cast<std::size_t>(c)] = value == NOT_HEX ? BAD_DIGIT : static_cast<std::uint16_t>(value << shift);
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> HIGH_DIGITS = make_placed(4);
constexpr std::array<std::uint16_t, 256> LOW_DIGITS = make_placed(0);

// Checks and decodes in one pass: false when any character is not a digit,
// and what it wrote is then the caller's to discard.
bool decode_pairs(const char* hex, std::size_t bytes, std::uint8_t* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(hex);
  std::uint16_t seen = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto byte = static_cast<std::uint16_t>(HIGH_DIGITS[in[2 * i]] | LOW_DIGITS[in[2 * i + 1]]);
    seen |= byte;
    out[i] = static_cast<std::uint8_t>(byte);
  }
  return (seen & BAD_DIGIT) == 0;
}

}  // namespace

// Range checks rather than the table, so that the compiler checks many
// characters per step: keys and signatures are thousands of digits.
bool looks_like_hex(std::string_view value) {
  if (value.empty() || value.size() % 2 != 0) return false;
  unsigned bad = 0;
  for (char c : value) {
    const auto digit = static_cast<unsigned char>(c - '0');
    const auto letter = static_cast<unsigned char>((c | 0x20) - 'a');
    bad |= static_cast<unsigned>(digit >= 10) & static_cast<unsigned>(letter >= 6);  // no branch: vector steps
  }
  return bad == 0;
}

bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

int hex_digit_value(char c) {
  const std::uint8_t value = NIBBLES[static_cast<unsigned char>(c)];
  return value == NOT_HEX ? -1 : value;
}

bool is_lower_hex(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Nettle's digits are the lower-case ones the wallet writes.
std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out(BASE16_ENCODE_LENGTH(bytes.size()), '\0');
  base16_encode_update(out.data(), bytes.size(), bytes.data());
  return out;
}

std::string hex_of_int(std::uint32_t value, std::size_t bytes) {
  std::array<std::uint8_t, sizeof value> big_endian{};
  for (std::size_t i = 0; i < big_endian.size(); ++i) {
    big_endian[i] = static_cast<std::uint8_t>(value >> (8 * (big_endian.size() - 1 - i)));
  }
  return hex_encode(std::span<const std::uint8_t>(big_endian).last(std::min(bytes, big_endian.size())));
}

// A private key's digits go through libsodium's constant-time helpers: a
// table indexed by each secret character would leave the key's digits in
// which cache lines were touched.
SecretString hex_encode_secret(const SecretBytes& bytes) {
  // Filled in place: a string built elsewhere and copied would leave an
  // unwiped copy of the key behind. sodium_bin2hex ends the text with a NUL.
  SecretString out = SecretString::of_size(bytes.size() * 2 + 1);
  sodium_bin2hex(out.str().data(), out.str().size(), bytes.data(), bytes.size());
  out.str().pop_back();
  return out;
}

std::vector<std::uint8_t> hex_decode(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) throw WalletError("invalid hex text");
  std::vector<std::uint8_t> out(hex.size() / 2);
  if (!decode_pairs(hex.data(), out.size(), out.data())) throw WalletError("invalid hex text");
  return out;
}

bool hex_decode_to(std::string_view hex, std::span<std::uint8_t> out) {
  return hex.size() == 2 * out.size() && decode_pairs(hex.data(), out.size(), out.data());
}

SecretBytes hex_decode_secret(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) throw WalletError("invalid hex text");
  SecretBytes out(hex.size() / 2);
  std::size_t decoded = 0;
  const char* end = nullptr;
  if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &decoded, &end) != 0 ||
      decoded != out.size() || end != hex.data() + hex.size()) {
    throw WalletError("invalid hex text");
  }
  return out;
}

}  // namespace talvorn
