#pragma once
// One recovery share as words (SLIP-39): the set's identifier, its
// extendable flag and iteration exponent, the share's group and member
// numbers with the thresholds, its value, and a three-word checksum, in
// 10-bit words of the share word list. Pure: no files, no terminal.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/secret.h"

namespace talvorn {

// Words before the value (identifier to member threshold) and after it (the
// checksum); a 32-byte value makes a share of 33 words, a 16-byte one of 20.
inline constexpr std::size_t SHARE_HEAD_WORDS = 4;
inline constexpr std::size_t SHARE_MIN_WORDS = 20;
inline constexpr std::size_t SHARE_WORDS_FOR_32_BYTES = 33;

struct RecoveryShare {
  std::uint16_t identifier = 0;  // 15 bits, the same in every share of a set
  bool extendable = true;
  unsigned iteration_exponent = 0;  // 4 bits
  unsigned group_index = 0;         // 0-based, as stored
  unsigned group_threshold = 1;     // the counts, not the stored count - 1
  unsigned group_count = 1;
  unsigned member_index = 0;  // 0-based, as stored
  unsigned member_threshold = 1;
  SecretBytes value{0};
};

// The share's words, lower case, separated by single blanks.
SecretString share_words(const RecoveryShare& share);

// The share that words (any whitespace between them, any letter case)
// write. name says which share it is in the messages ("share 2"): WalletError
// "share 2 has 19 words, which no share has (a wallet's shares have 33)";
// "word 5 of share 2 is not in the share word list" (with "(did you mean
// W?)" when its first four letters name a word); "share 2's checksum does
// not match: a word is wrong or out of order"; "share 2 is not a valid
// share: its padding bits are not zero"; "... its group threshold is above
// its group count".
RecoveryShare share_from_words(std::string_view words, std::string_view name);

// The number of words in text (split at whitespace), for a reader to know
// when a share is whole.
std::size_t count_words(std::string_view text);

}  // namespace talvorn
