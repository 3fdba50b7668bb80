#pragma once
// The English list of 2048 words that recovery phrases are written in, in
// its standard order (sorted, so a word's index is found by binary search).
// Embedded at build time from wordlist/english.txt.

#include <array>
#include <cstddef>
#include <string_view>

namespace talvorn {

inline constexpr std::size_t WORD_LIST_SIZE = 2048;

extern const std::array<std::string_view, WORD_LIST_SIZE> ENGLISH_WORDS;

}  // namespace talvorn
