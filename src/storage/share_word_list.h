#pragma once
// The 1024 words that recovery shares are written in: SLIP-39's English
// list, in its standard order (sorted, so a word's index is found by binary
// search; no two words share their first four letters). Embedded at build
// time from wordlist/shares.txt, a copy of the list published with SLIP-39
// and its reference implementation (python-shamir-mnemonic's wordlist.txt).

#include <cstddef>
#include <optional>
#include <string_view>

#include "storage/word_list.h"

namespace talvorn {

inline constexpr std::size_t SHARE_WORD_LIST_SIZE = 1024;

extern const char SHARE_WORDS[SHARE_WORD_LIST_SIZE][WORD_SLOT];

inline std::string_view share_word(std::size_t index) { return SHARE_WORDS[index]; }

// The index of word, in lower case, or nothing when it is not in the list.
std::optional<unsigned> share_word_index(std::string_view word);

// The list's word that begins with word's first four letters, when word is
// not itself in the list: four letters name a word of this list.
std::optional<std::string_view> share_word_by_prefix(std::string_view word);

}  // namespace talvorn
