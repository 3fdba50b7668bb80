#pragma once
// Words of a backup typed on the terminal, hidden, on one line or several,
// until there are as many as the backup has: the recovery phrase's and a
// recovery share's words, each with its own word list and first prompt. A
// line with a word that is not in the list, or more words than are missing,
// is said why and typed again.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/terminal_prompt.h"
#include "common/secret.h"

namespace talvorn {

// The words, lower-cased and separated by single blanks; when the input
// ended first, the words so far and all of that last line's, for the
// backup's own reader to judge.
struct TypedWords {
  SecretString words;
  std::size_t count = 0;
  bool input_ended = false;
};

struct WordEntry {
  std::size_t total = 0;
  std::string first_prompt;
  std::string what;      // what the terminal's question is for
  std::size_t capacity;  // for the words, so that no reallocation leaves a copy
  // Why word, typed as the word at position (from 1), is not in the list;
  // nothing when it is.
  std::function<std::optional<std::string>(std::string_view word, std::size_t position)> word_refusal;
};

TypedWords type_words(Terminal& terminal, const WordEntry& entry);

}  // namespace talvorn
