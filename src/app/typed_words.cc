/*
 * Gathers a backup's words from hidden terminal lines into one secret string. Each line is
 * lower-cased, split and checked as a whole, so a refused line adds nothing and the same prompt
 * returns. The count of words taken so far drives the prompt, the position checks and the end of
 * the loop.
 */
#include "app/typed_words.h"

#include <vector>

#include "common/text.h"

namespace talvorn {
namespace {

// Why line cannot join the words typed so far (so_far of them), or nothing.
std::optional<std::string> line_refusal(const WordEntry& entry, const std::vector<std::string_view>& line,
                                        std::size_t so_far) {
  for (std::size_t k = 0; k < line.size(); ++k) {
    // With 12 words taken, the line's first word is checked as position 13. The length is checked
    // afterwards, so word_refusal can be given positions beyond the total.
    if (std::optional<std::string> refusal = entry.word_refusal(line[k], so_far + k + 1)) return refusal;
  }
  const std::size_t missing = entry.total - so_far;
  if (line.size() > missing) {
    return "that line has " + std::to_string(line.size()) + " words, and only " + std::to_string(missing) +
           " are missing";
  }
  return std::nullopt;
}

void add(TypedWords& typed, const std::vector<std::string_view>& line) {
  for (std::string_view word : line) {
    if (typed.count++ != 0) typed.words.str() += ' ';
    typed.words.str() += word;
  }
}

}  // namespace

TypedWords type_words(Terminal& terminal, const WordEntry& entry) {
  TypedWords typed{SecretString::with_capacity(entry.capacity)};
  const std::string total = std::to_string(entry.total);
  while (typed.count < entry.total) {
    const std::string prompt =
        typed.count == 0 ? entry.first_prompt : "Words " + std::to_string(typed.count + 1) + " to " + total + ": ";
    SecretString line;
    const bool entered = terminal.ask_hidden(prompt, entry.what, line);
    for (char& c : line.str()) c = ascii_lower(c);
    // These are views into line, so lower-casing comes first and line must outlive add, which
    // copies them.
    const std::vector<std::string_view> words = split_words(line.str());
    // The last line skips line_refusal, so count may end above or below the total.
    if (!entered) {
      add(typed, words);
      typed.input_ended = true;
      break;
    }
    if (const std::optional<std::string> refusal = line_refusal(entry, words, typed.count)) {
      terminal.show(*refusal + ": type that line again\n");
      continue;
    }
    add(typed, words);
    if (!words.empty()) terminal.show(std::to_string(typed.count) + " of " + total + " words\n");
  }
  return typed;
}

}  // namespace talvorn
