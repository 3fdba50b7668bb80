#include "app/backup_ceremony.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/recovery_phrase_io.h"
#include "common/errors.h"
#include "common/system_random.h"
#include "common/text.h"

namespace talvorn {
namespace {

// Home, erase the screen, then erase the scrollback (xterm's ESC[3J, which
// the terminals that do not know it ignore): the words must not be a scroll
// away for whoever uses this terminal next.
constexpr std::string_view CLEAR_SCREEN = "\x1b[H\x1b[2J\x1b[3J";

// Distinct word positions below count, 0-based and ascending, drawn from
// the system's generator without bias: a byte at or above the largest
// multiple of count is drawn again.
std::vector<std::size_t> quiz_positions(std::size_t count) {
  const std::size_t limit = 256 - 256 % count;
  std::vector<std::size_t> positions;
  while (positions.size() < BACKUP_QUIZ_WORDS) {
    const SecretBytes byte = system_random_bytes(1);
    if (byte.data()[0] >= limit) continue;
    const std::size_t position = byte.data()[0] % count;
    if (std::find(positions.begin(), positions.end(), position) == positions.end()) positions.push_back(position);
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

std::string_view word_at(const SecretString& phrase, std::size_t position) {
  return split_words(phrase.str())[position];
}

[[noreturn]] void not_checked(const WrittenCopy& copy) {
  throw WalletError(std::string(copy.name) + " was not checked: no wallet was created");
}

// Waits for Enter, then clears the screen whatever the answer; the end of
// input ends the check.
void wait_then_clear(Terminal& terminal, const std::string& prompt, const WrittenCopy& copy) {
  SecretString ignored;
  const bool entered = terminal.ask_hidden(prompt, copy.entry, ignored);
  terminal.show(CLEAR_SCREEN);
  if (!entered) not_checked(copy);
}

// Whether the typed answer is the word, in any letter case.
bool answered(const SecretString& answer, std::string_view word) {
  const std::string_view typed = trim(answer.str());
  return typed.size() == word.size() &&
         std::equal(typed.begin(), typed.end(), word.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

void ask_word(Terminal& terminal, const SecretString& phrase, std::size_t position, const WrittenCopy& copy) {
  const std::string number = std::to_string(position + 1);
  const std::string prompt = "Word " + number + " of " + std::to_string(split_words(phrase.str()).size()) + ": ";
  for (int tries = 1;; ++tries) {
    SecretString answer;
    if (!terminal.ask_hidden(prompt, copy.entry, answer)) not_checked(copy);
    if (answered(answer, word_at(phrase, position))) return;
    if (tries == BACKUP_QUIZ_TRIES) {
      throw WalletError("word " + number + " of " + std::string(copy.name) + " was not given right in " +
                        std::to_string(BACKUP_QUIZ_TRIES) + " tries: no wallet was created (" +
                        std::string(copy.again) + ")");
    }
    terminal.show("That is not word " + number + ". Here are the words again; correct your copy.\n\n");
    terminal.show(numbered_words(phrase).str());
    wait_then_clear(terminal, "\nPress Enter when your copy is right (the screen is then cleared): ", copy);
  }
}

}  // namespace

void check_written_copy(Terminal& terminal, const SecretString& phrase, const WrittenCopy& copy) {
  // Echo off from the first prompt to the last: an answer typed while the
  // screen is being cleared, before its prompt, must not show in clear.
  const HiddenRun hidden(terminal);
  const std::size_t count = split_words(phrase.str()).size();
  wait_then_clear(
      terminal,
      "Press Enter once all " + std::to_string(count) + " words are written down (the screen is then cleared): ", copy);
  terminal.show("Check your written copy: type back " + std::to_string(BACKUP_QUIZ_WORDS) +
                " of its words (not shown as you type).\n");
  for (const std::size_t position : quiz_positions(count)) ask_word(terminal, phrase, position, copy);
  terminal.show("Your copy is right. Keep it offline, where only you can reach it.\n");
}

}  // namespace talvorn
