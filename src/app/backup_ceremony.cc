#include "app/backup_ceremony.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/recovery_phrase_io.h"
#include "common/errors.h"
#include "common/system_random.h"
#include "common/text.h"
#include "storage/recovery_phrase.h"

namespace talvorn {
namespace {

// Home, erase the screen, then erase the scrollback (xterm's ESC[3J, which
// the terminals that do not know it ignore): the words must not be a scroll
// away for whoever uses this terminal next.
constexpr std::string_view CLEAR_SCREEN = "\x1b[H\x1b[2J\x1b[3J";
constexpr std::string_view WHAT = "recovery phrase check";

// Distinct word positions, 0-based and ascending, drawn from the system's
// generator without bias: a byte of 240 or more is drawn again.
std::vector<std::size_t> quiz_positions() {
  std::vector<std::size_t> positions;
  while (positions.size() < BACKUP_QUIZ_WORDS) {
    const SecretBytes byte = system_random_bytes(1);
    if (byte.data()[0] >= 240) continue;
    const std::size_t position = byte.data()[0] % RECOVERY_PHRASE_WORDS;
    if (std::find(positions.begin(), positions.end(), position) == positions.end()) positions.push_back(position);
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

std::string_view word_at(const SecretString& phrase, std::size_t position) {
  return split_words(phrase.str())[position];
}

// Waits for Enter, then clears the screen whatever the answer; the end of
// input ends the check.
void wait_then_clear(Terminal& terminal, const std::string& prompt) {
  SecretString ignored;
  const bool entered = terminal.ask_hidden(prompt, WHAT, ignored);
  terminal.show(CLEAR_SCREEN);
  if (!entered) throw WalletError("the recovery phrase was not checked: no wallet was created");
}

// Whether the typed answer is the word, in any letter case.
bool answered(const SecretString& answer, std::string_view word) {
  const std::string_view typed = trim(answer.str());
  return typed.size() == word.size() &&
         std::equal(typed.begin(), typed.end(), word.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

void ask_word(Terminal& terminal, const SecretString& phrase, std::size_t position) {
  const std::string number = std::to_string(position + 1);
  for (int tries = 1;; ++tries) {
    SecretString answer;
    if (!terminal.ask_hidden("Word " + number + " of " + std::to_string(RECOVERY_PHRASE_WORDS) + ": ", WHAT, answer)) {
      throw WalletError("the recovery phrase was not checked: no wallet was created");
    }
    if (answered(answer, word_at(phrase, position))) return;
    if (tries == BACKUP_QUIZ_TRIES) {
      throw WalletError("word " + number + " of the recovery phrase was not given right in " +
                        std::to_string(BACKUP_QUIZ_TRIES) +
                        " tries: no wallet was created (createwallet again makes new words)");
    }
    terminal.show("That is not word " + number + ". Here are the words again; correct your copy.\n\n");
    terminal.show(numbered_words(phrase).str());
    wait_then_clear(terminal, "\nPress Enter when your copy is right (the screen is then cleared): ");
  }
}

}  // namespace

void check_written_copy(Terminal& terminal, const SecretString& phrase) {
  // Echo off from the first prompt to the last: an answer typed while the
  // screen is being cleared, before its prompt, must not show in clear.
  const HiddenRun hidden(terminal);
  wait_then_clear(terminal, "Press Enter once all " + std::to_string(RECOVERY_PHRASE_WORDS) +
                                " words are written down (the screen is then cleared): ");
  terminal.show("Check your written copy: type back " + std::to_string(BACKUP_QUIZ_WORDS) +
                " of its words (not shown as you type).\n");
  for (const std::size_t position : quiz_positions()) ask_word(terminal, phrase, position);
  terminal.show("Your copy is right. Keep it offline, where only you can reach it.\n");
}

}  // namespace talvorn
