#pragma once
// The check that a new recovery phrase was written down correctly, on the
// terminal where it was shown: a mistake in the written copy is found now,
// while the wallet can still be made again, and not when the funds depend
// on it.

#include "app/terminal_prompt.h"
#include "common/secret.h"

namespace talvorn {

inline constexpr int BACKUP_QUIZ_WORDS = 3;
inline constexpr int BACKUP_QUIZ_TRIES = 3;

// What the words are, in the check's messages: the recovery phrase, or one
// share of several.
struct WrittenCopy {
  std::string_view name = "the recovery phrase";     // "word 5 of NAME", "NAME was not checked"
  std::string_view entry = "recovery phrase check";  // "ENTRY entry interrupted"
  std::string_view again = "createwallet again makes new words";
};

// With the words on the screen: waits for Enter, clears the screen and its
// scrollback, then asks for BACKUP_QUIZ_WORDS words of phrase by position
// (drawn at random), each with up to BACKUP_QUIZ_TRIES tries; a wrong
// answer shows the words again, cleared away before the next question.
// WalletError when a word is not given right in time or the input ends.
void check_written_copy(Terminal& terminal, const SecretString& phrase, const WrittenCopy& copy = {});

}  // namespace talvorn
