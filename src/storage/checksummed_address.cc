#include "storage/checksummed_address.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "common/bech32m.h"
#include "common/errors.h"
#include "common/hex.h"
#include "common/text.h"

namespace talvorn {
namespace {

constexpr std::size_t ADDRESS_BYTES = HASH_COMMITTED_ADDRESS_HEX_LEN / 2;

// A character as a message shows it: itself when printable, else escaped,
// so that the message stays one line of ASCII.
std::string shown_character(char c) {
  if (c >= ' ' && c <= '~') return std::string(1, c);
  char escaped[8];
  (void)std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));  // always four characters
  return escaped;
}

// The text the user gave, for the message; a pasted page does not become one.
std::string shown_text(std::string_view text) {
  constexpr std::size_t MAX_SHOWN = 2 * CHECKSUMMED_ADDRESS_LENGTH;
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < MAX_SHOWN; ++i) out += shown_character(text[i]);
  if (text.size() > MAX_SHOWN) out += "...";
  return out;
}

std::string position(std::size_t index) { return "position " + std::to_string(index + 1); }

std::string checksum_problem(const std::vector<std::size_t>& positions) {
  const std::string problem = "checksum does not match ";
  if (positions.size() == 1) return problem + "(a character is mistyped near " + position(positions[0]) + ")";
  if (positions.size() == 2) {
    return problem + "(the characters at " + position(positions[0]) + " and " + std::to_string(positions[1] + 1) +
           " may be swapped)";
  }
  return problem + "(check every character)";
}

// What is wrong with text as a checksummed address, or "" when nothing is;
// values receives the data.
std::string problem_of(std::string_view text, std::vector<std::uint8_t>* values) {
  const Bech32mDecoded decoded = bech32m_decode(text, BECH32M_MAX_LENGTH, CHECKSUMMED_ADDRESS_PREFIX);
  switch (decoded.fault) {
    case Bech32mFault::WRONG_PREFIX:
      return "does not begin with " + std::string(CHECKSUMMED_ADDRESS_PREFIX) + "1";
    case Bech32mFault::MIXED_CASE:
      return "mixes upper and lower case (from " + position(decoded.positions[0]) + "); write it in one case";
    case Bech32mFault::DATA_CHARACTER:
      return "invalid character '" + shown_character(text[decoded.positions[0]]) + "' at " +
             position(decoded.positions[0]) + " (after " + std::string(CHECKSUMMED_ADDRESS_PREFIX) +
             "1 the form has no 1, b, i or o)";
    default:
      break;
  }
  // A character left out or typed twice breaks the checksum too, but the
  // length says it more plainly.
  if (text.size() != CHECKSUMMED_ADDRESS_LENGTH) {
    return "is " + std::to_string(text.size()) + " characters long, where a checksummed address has " +
           std::to_string(CHECKSUMMED_ADDRESS_LENGTH);
  }
  if (decoded.fault == Bech32mFault::CHECKSUM) return checksum_problem(decoded.positions);
  if (decoded.fault != Bech32mFault::NONE) return "is not a checksummed address";
  *values = decoded.values;
  return "";
}

}  // namespace

bool is_address_hex(std::string_view text) {
  return text.size() == HASH_COMMITTED_ADDRESS_HEX_LEN && is_lower_hex(text);
}

bool looks_checksummed(std::string_view text) {
  const std::string start = std::string(CHECKSUMMED_ADDRESS_PREFIX) + "1";
  return ascii_lower(text.substr(0, start.size())) == start;
}

std::string checksummed_address(std::string_view address_hex) {
  if (address_hex.size() != HASH_COMMITTED_ADDRESS_HEX_LEN || !looks_like_hex(address_hex)) {
    throw WalletError("not a 128-hex address: " + shown_text(address_hex));
  }
  return bech32m_encode(CHECKSUMMED_ADDRESS_PREFIX, regroup_8_to_5(hex_decode(address_hex)));
}

std::string address_from_checksummed(std::string_view text, std::string_view what) {
  std::vector<std::uint8_t> values;
  std::string problem = problem_of(text, &values);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (problem.empty()) {
    bytes = regroup_5_to_8(values);
    // Only a faulty encoder writes padding bits that are not zero.
    if (!bytes || bytes->size() != ADDRESS_BYTES) problem = "does not hold a 64-byte address (non-zero padding)";
  }
  if (!problem.empty()) throw WalletError(std::string(what) + " " + shown_text(text) + ": " + problem);
  return hex_encode(*bytes);
}

}  // namespace talvorn
