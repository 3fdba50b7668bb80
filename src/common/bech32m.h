#pragma once
// Bech32m (BIP 350): a human-readable prefix, the separator '1', then data as
// 5-bit values, one character each from a 32-letter alphabet that has no 1,
// b, i or o, and last a six-character checksum. The checksum is a BCH code
// chosen for typing mistakes: in a string of up to 1023 characters, one or
// two mistyped characters after the separator never go unnoticed (up to 90
// characters, four). The codec knows nothing of what the data means.
//
// BIP 173 limits Bitcoin's strings to 90 characters, a limit of its address
// format rather than of the code; here the caller names the limit it wants.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvorn {

inline constexpr std::size_t BECH32M_CHECKSUM_LENGTH = 6;
// The length of the BCH code: no limit above it means anything.
inline constexpr std::size_t BECH32M_MAX_LENGTH = 1023;

// Why a text is not valid bech32m. Positions are indexes into the text.
enum class Bech32mFault {
  NONE,
  TOO_LONG,          // more characters than the caller's limit
  MIXED_CASE,        // position: the first letter in the other case
  NO_SEPARATOR,      // no '1' at all
  WRONG_PREFIX,      // the text does not begin with the expected prefix and '1'
  EMPTY_PREFIX,      // nothing before the separator
  PREFIX_CHARACTER,  // position: a prefix character outside '!'..'~'
  DATA_CHARACTER,    // position: a character after the separator outside the alphabet
  TOO_SHORT,         // fewer than six characters after the separator
  CHECKSUM,          // positions: where one mistyped character, or two swapped
                     // neighbours, would explain it; empty when nothing does
};

struct Bech32mDecoded {
  Bech32mFault fault = Bech32mFault::NONE;
  std::vector<std::size_t> positions;
  std::string prefix;                // lower case
  std::vector<std::uint8_t> values;  // the data's 5-bit values, checksum dropped
};

// The lower-case string of prefix and values. The prefix must be non-empty
// lower-case text of '!'..'~' and each value below 32; anything else is a
// WalletError, since no caller should ever ask for it.
std::string bech32m_encode(std::string_view prefix, std::span<const std::uint8_t> values);

// Decodes text of at most max_length characters, in either case but not in
// both. Without an expected prefix the separator is the last '1', as BIP 173
// has it. With one, the text must begin with that prefix and '1' (in the
// text's case), and a later '1' is a data character out of place, which says
// more about a mistyped string than a prefix that ends elsewhere would.
// Reports the first fault it meets, in the order of Bech32mFault.
Bech32mDecoded bech32m_decode(std::string_view text, std::size_t max_length, std::string_view expected_prefix = {});

// Bytes as 5-bit values, most significant bit first, the last value padded
// with zero bits.
std::vector<std::uint8_t> regroup_8_to_5(std::span<const std::uint8_t> bytes);
// The bytes of 5-bit values; nothing when the padding is more than 4 bits or
// not all zero, since no encoder writes such a string.
std::optional<std::vector<std::uint8_t>> regroup_5_to_8(std::span<const std::uint8_t> values);

}  // namespace talvorn
