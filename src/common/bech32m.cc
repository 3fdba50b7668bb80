#include "common/bech32m.h"

#include <algorithm>
#include <array>

#include "common/errors.h"
#include "common/text.h"

namespace talvorn {
namespace {

// The character of each 5-bit value.
constexpr std::string_view ALPHABET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
// The BCH code's generator, one entry per bit of the value shifted out.
constexpr std::array<std::uint32_t, 5> GENERATOR = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
// What a valid string's remainder is: bech32m's constant (bech32's was 1).
constexpr std::uint32_t BECH32M_CONSTANT = 0x2bc830a3;

// The value of each ASCII character, in either case; -1 outside the alphabet.
constexpr std::array<std::int8_t, 128> VALUE_OF = [] {
  std::array<std::int8_t, 128> table{};
  table.fill(-1);
  for (std::size_t value = 0; value < ALPHABET.size(); ++value) {
    table[static_cast<unsigned char>(ALPHABET[value])] = static_cast<std::int8_t>(value);
    table[static_cast<unsigned char>(ascii_upper(ALPHABET[value]))] = static_cast<std::int8_t>(value);
  }
  return table;
}();

constexpr bool in_prefix_range(char c) { return c >= '!' && c <= '~'; }

std::uint32_t polymod_step(std::uint32_t remainder, std::uint8_t value) {
  const std::uint32_t top = remainder >> 25;
  remainder = ((remainder & 0x1ffffff) << 5) ^ value;
  for (std::size_t bit = 0; bit < GENERATOR.size(); ++bit) {
    if (((top >> bit) & 1) != 0) remainder ^= GENERATOR[bit];
  }
  return remainder;
}

// The remainder over the prefix (its characters' high bits, a zero, their
// low bits) and the values, checksum included.
std::uint32_t polymod(std::string_view prefix, std::span<const std::uint8_t> values) {
  std::uint32_t remainder = 1;
  for (char c : prefix) remainder = polymod_step(remainder, static_cast<std::uint8_t>(c) >> 5);
  remainder = polymod_step(remainder, 0);
  for (char c : prefix) remainder = polymod_step(remainder, static_cast<std::uint8_t>(c) & 31);
  for (std::uint8_t value : values) remainder = polymod_step(remainder, value);
  return remainder;
}

bool checksum_holds(std::string_view prefix, std::span<const std::uint8_t> values) {
  return polymod(prefix, values) == BECH32M_CONSTANT;
}

// What flipping the bits of a value changes in the remainder: linear in the
// bits, so five remainders, one per bit, give it for any flip.
using BitImages = std::array<std::uint32_t, 5>;

std::uint32_t change_of(const BitImages& images, std::uint8_t flipped) {
  std::uint32_t change = 0;
  for (std::size_t bit = 0; bit < images.size(); ++bit) {
    if (((flipped >> bit) & 1) != 0) change ^= images[bit];
  }
  return change;
}

// The one place where another character makes the checksum hold, or else the
// one pair of neighbours whose swap does; nothing when none or several do.
// Within the code's length two valid strings differ in at least three
// places, so at most one substitution can make a string valid: when one
// mistake was made, this is where it is; with more it may point elsewhere,
// hence "near" to a user. Positions are in values, checksum included. A
// value k places from the end changes the remainder through k more steps,
// so the images are carried from the end towards the start.
std::vector<std::size_t> locate_error(std::string_view prefix, std::span<const std::uint8_t> values) {
  const std::uint32_t wrong = polymod(prefix, values) ^ BECH32M_CONSTANT;
  BitImages images = {1, 2, 4, 8, 16};
  BitImages next_images{};  // those of the value after, one step fewer
  std::vector<std::size_t> substituted;
  std::vector<std::size_t> swapped;
  for (std::size_t i = values.size(); i-- > 0;) {
    for (std::uint8_t flipped = 1; flipped < 32; ++flipped) {
      if (change_of(images, flipped) == wrong) substituted.push_back(i);
    }
    if (i + 1 < values.size()) {
      const auto flipped = static_cast<std::uint8_t>(values[i] ^ values[i + 1]);
      if (flipped != 0 && (change_of(images, flipped) ^ change_of(next_images, flipped)) == wrong) {
        swapped.push_back(i);
      }
    }
    next_images = images;
    for (std::uint32_t& image : images) image = polymod_step(image, 0);
  }
  if (substituted.size() == 1) return substituted;
  if (substituted.empty() && swapped.size() == 1) return {swapped[0], swapped[0] + 1};
  return {};
}

// The first letter whose case differs from the text's first letter.
std::optional<std::size_t> mixed_case_at(std::string_view text) {
  std::optional<bool> upper;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (ascii_lower(c) == ascii_upper(c)) continue;
    const bool is_upper = c == ascii_upper(c);
    if (!upper) upper = is_upper;
    if (*upper != is_upper) return i;
  }
  return std::nullopt;
}

Bech32mDecoded fault(Bech32mFault kind, std::vector<std::size_t> positions = {}) {
  return {kind, std::move(positions), {}, {}};
}

}  // namespace

std::string bech32m_encode(std::string_view prefix, std::span<const std::uint8_t> values) {
  if (prefix.empty() ||
      std::any_of(prefix.begin(), prefix.end(), [](char c) { return !in_prefix_range(c) || c != ascii_lower(c); })) {
    throw WalletError("bech32m prefix must be lower-case ASCII without blanks: " + std::string(prefix));
  }
  std::vector<std::uint8_t> all(values.begin(), values.end());
  if (std::any_of(all.begin(), all.end(), [](std::uint8_t v) { return v >= 32; })) {
    throw WalletError("bech32m values are 5 bits each");
  }
  all.resize(values.size() + BECH32M_CHECKSUM_LENGTH, 0);
  const std::uint32_t checksum = polymod(prefix, all) ^ BECH32M_CONSTANT;
  for (std::size_t i = 0; i < BECH32M_CHECKSUM_LENGTH; ++i) {
    all[values.size() + i] = static_cast<std::uint8_t>((checksum >> (5 * (BECH32M_CHECKSUM_LENGTH - 1 - i))) & 31);
  }
  std::string out(prefix);
  out += '1';
  for (std::uint8_t value : all) out += ALPHABET[value];
  return out;
}

Bech32mDecoded bech32m_decode(std::string_view text, std::size_t max_length, std::string_view expected_prefix) {
  if (text.size() > max_length) return fault(Bech32mFault::TOO_LONG);
  if (const auto at = mixed_case_at(text)) return fault(Bech32mFault::MIXED_CASE, {*at});
  std::size_t separator = 0;
  if (!expected_prefix.empty()) {
    const std::string start = ascii_lower(expected_prefix) + "1";
    if (ascii_lower(text.substr(0, start.size())) != start) return fault(Bech32mFault::WRONG_PREFIX);
    separator = expected_prefix.size();
  } else {
    separator = text.rfind('1');
    if (separator == std::string_view::npos) return fault(Bech32mFault::NO_SEPARATOR);
  }
  if (separator == 0) return fault(Bech32mFault::EMPTY_PREFIX);
  for (std::size_t i = 0; i < separator; ++i) {
    if (!in_prefix_range(text[i])) return fault(Bech32mFault::PREFIX_CHARACTER, {i});
  }
  std::vector<std::uint8_t> values;
  values.reserve(text.size() - separator - 1);
  for (std::size_t i = separator + 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= VALUE_OF.size() || VALUE_OF[c] < 0) return fault(Bech32mFault::DATA_CHARACTER, {i});
    values.push_back(static_cast<std::uint8_t>(VALUE_OF[c]));
  }
  if (values.size() < BECH32M_CHECKSUM_LENGTH) return fault(Bech32mFault::TOO_SHORT);
  const std::string prefix = ascii_lower(text.substr(0, separator));
  if (!checksum_holds(prefix, values)) {
    std::vector<std::size_t> positions = locate_error(prefix, values);
    for (std::size_t& at : positions) at += separator + 1;
    return fault(Bech32mFault::CHECKSUM, std::move(positions));
  }
  values.resize(values.size() - BECH32M_CHECKSUM_LENGTH);
  return {Bech32mFault::NONE, {}, prefix, std::move(values)};
}

std::vector<std::uint8_t> regroup_8_to_5(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> values;
  values.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t pending = 0;  // the low `bits` bits not yet written
  int bits = 0;
  for (std::uint8_t byte : bytes) {
    pending = (pending << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      values.push_back(static_cast<std::uint8_t>((pending >> bits) & 31));
    }
    pending &= (1u << bits) - 1;
  }
  if (bits > 0) values.push_back(static_cast<std::uint8_t>((pending << (5 - bits)) & 31));
  return values;
}

std::optional<std::vector<std::uint8_t>> regroup_5_to_8(std::span<const std::uint8_t> values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * 5 / 8);
  std::uint32_t pending = 0;
  int bits = 0;
  for (std::uint8_t value : values) {
    if (value >= 32) return std::nullopt;
    pending = (pending << 5) | value;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((pending >> bits) & 0xff));
    }
    pending &= (1u << bits) - 1;
  }
  if (bits >= 5 || pending != 0) return std::nullopt;
  return bytes;
}

}  // namespace talvorn
