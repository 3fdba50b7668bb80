#pragma once
// A 32-byte key-generation seed written as 24 words of the English list:
// the 256 seed bits followed by the first 8 bits of the seed's SHA-256, cut
// into 24 groups of 11 bits, each the index of one word. Any software that
// follows this widely used rule turns the words back into the same seed.
// Pure: no files, no terminal, no randomness.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"

namespace talvorn {

inline constexpr std::size_t RECOVERY_SEED_BYTES = 32;
inline constexpr std::size_t RECOVERY_PHRASE_WORDS = 24;

// The phrase of a seed of RECOVERY_SEED_BYTES: lower-case words separated by
// single blanks. WalletError for a seed of another size.
SecretString phrase_from_seed(const SecretBytes& seed);

// The seed that phrase encodes. Words may be separated by any whitespace and
// written in any letter case. Throws WalletError: "the recovery phrase has N
// words, not 24"; "word N of the recovery phrase is not in the word list
// (closest: W1, W2, W3)"; "the recovery phrase's checksum does not match: a
// word is wrong or out of order".
SecretBytes seed_from_phrase(std::string_view phrase);

// Whether phrase, 24 words of the list, carries a checksum that matches
// them; WalletError as seed_from_phrase for a phrase that is not 24 list
// words.
bool phrase_checksum_matches(std::string_view phrase);

// Whether word, in lower case, is one of the list's.
bool in_word_list(std::string_view word);

// Up to count words of the list nearest to word (fewest letters inserted,
// removed, changed or swapped), nearest first, ties in list order.
std::vector<std::string_view> closest_words(std::string_view word, std::size_t count = 3);

}  // namespace talvorn
