#pragma once
// The English list of 2048 words that recovery phrases are written in, in
// its standard order (sorted, so a word's index is found by binary search).
// Embedded at build time from wordlist/english.txt.

#include <cstddef>
#include <string_view>

namespace talvorn {

inline constexpr std::size_t WORD_LIST_SIZE = 2048;
// The longest word has 8 letters, and each slot ends with a NUL.
inline constexpr std::size_t WORD_SLOT = 9;

// Fixed slots of plain bytes, not 2048 pointers: pointers would each need a
// relocation at every start of the program, phrase or no phrase.
extern const char ENGLISH_WORDS[WORD_LIST_SIZE][WORD_SLOT];

inline std::string_view english_word(std::size_t index) { return ENGLISH_WORDS[index]; }

}  // namespace talvorn
