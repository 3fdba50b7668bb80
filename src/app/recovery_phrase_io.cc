/*
 * Takes a recovery phrase out to its owner and back in again. PhraseDestination::open settles on a
 * file or the terminal before there is a phrase to deliver, deliver follows that choice through
 * _path, and the destructor removes the file unless keep was called, so keep belongs after the
 * last step that can fail. read_recovery_seed is the way back: from a file or from typed words, it
 * ends in seed_from_phrase.
 */
#include "app/recovery_phrase_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "app/backup_ceremony.h"
#include "app/passphrase_file.h"
#include "app/terminal_prompt.h"
#include "app/typed_words.h"
#include "common/errors.h"
#include "common/fd.h"
#include "common/read_file.h"
#include "common/text.h"
#include "storage/recovery_phrase.h"

namespace talvorn {
namespace {

// The 24 here and in the prompt of typed_words is plain text: neither follows
// RECOVERY_PHRASE_WORDS if that changes.
constexpr std::string_view INSTRUCTION =
    "\nRecovery phrase: write these 24 words down, in order, and keep them offline where only you can reach them.\n"
    "Anyone who has them can spend from this wallet, and they restore it anywhere (restorewallet).\n"
    "They are shown only now.\n\n";

// Lines of words until there are 24 of them.
TypedWords typed_words(Terminal& terminal) {
  return type_words(
      terminal, {.total = RECOVERY_PHRASE_WORDS,
                 .first_prompt = "Recovery phrase (24 words, on one line or several; not shown as you type): ",
                 .what = "recovery phrase",
                 .capacity = MAX_RECOVERY_PHRASE_BYTES + MAX_PASSPHRASE_BYTES,
                 .word_refusal = [](std::string_view word, std::size_t position) -> std::optional<std::string> {
                   if (in_word_list(word)) return std::nullopt;
                   std::string nearest;
                   for (std::string_view close : closest_words(word))
                     nearest += (nearest.empty() ? "" : ", ") + std::string(close);
                   return "word " + std::to_string(position) + " is not in the word list (closest: " + nearest + ")";
                 }});
}

// A checksum that does not match means a word is wrong somewhere: all 24
// are typed again.
SecretBytes typed_seed() {
  Terminal terminal("a recovery phrase is needed and there is no terminal to ask for it (use --recovery-phrase-file)");
  for (;;) {
    // A new TypedWords for each round, so no word of a refused phrase is carried into the next.
    const TypedWords typed = typed_words(terminal);
    // Once the input has ended, asking again would get no answer, so whatever was typed goes to
    // seed_from_phrase without the checksum test here.
    if (typed.input_ended || phrase_checksum_matches(typed.words.str())) return seed_from_phrase(typed.words.str());
    terminal.show(
        "The recovery phrase's checksum does not match: a word is wrong or out of order. Type all of them "
        "again.\n");
  }
}

}  // namespace

PhraseDestination PhraseDestination::open(const std::optional<std::string>& file) {
  if (file) {
    Fd fd(::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Thrown before any PhraseDestination exists, so no destructor runs that could remove a file
    // which was there already.
    if (!fd.valid()) throw_os_error(errno, "refusing recovery phrase file " + *file);
    return PhraseDestination(std::move(fd), *file);
  }
  return PhraseDestination(
      Terminal("the recovery phrase is shown only on a terminal and there is none; name a new file for it with "
               "--recovery-phrase-file"));
}

PhraseDestination::~PhraseDestination() {
  // A moved-from optional stays engaged, so _path alone does not show that the file has passed to
  // another object; the descriptor is tested as well.
  if (!_path || _keep || !_fd.valid()) return;
  // Removes the file only while it is still the one created here.
  struct stat ours {};
  struct stat there {};
  // Device and inode together identify a file, and the number cannot be reused while _fd holds the
  // file open. lstat looks at a symbolic link itself, so one put at the path does not match.
  if (::fstat(_fd.get(), &ours) == 0 && ::lstat(_path->c_str(), &there) == 0 && ours.st_dev == there.st_dev &&
      ours.st_ino == there.st_ino) {
    ::unlink(_path->c_str());
  }
}

void PhraseDestination::deliver(const SecretString& phrase) {
  if (!_path) {
    const SecretString words = numbered_words(phrase);
    SecretString shown;
    shown.str().reserve(INSTRUCTION.size() + words.str().size() + 1);  // no reallocated copies
    shown.str() += INSTRUCTION;
    shown.str() += words.str();
    shown.str() += '\n';
    _terminal->show(shown.str());
    check_written_copy(*_terminal, phrase);
    return;
  }
  SecretString line;
  // Room for the phrase and its line end, so that appending does not reallocate.
  line.str().reserve(phrase.str().size() + 1);
  line.str() += phrase.str();
  line.str() += '\n';
  write_all(_fd.get(), line.str(), *_path);
  // A failure here or in the write throws with _keep still false, so the destructor removes the
  // incomplete file.
  if (::fsync(_fd.get()) != 0) throw_os_error(errno, "fsync " + *_path);
}

// Splits at single blanks, so two in a row would give an empty word with a number of its own.
// ShareDestination lays out its shares with this too, so the number of words need not be 24.
SecretString numbered_words(const SecretString& phrase) {
  SecretString out;
  // Sized once, no reallocated copies: each word takes at most a cell of 15
  // and a line end, and a word and its blank at least two of the text.
  out.str().reserve((phrase.str().size() / 2 + 1) * 16 + 8);
  const SecretText& text = phrase.str();
  std::size_t start = 0;
  std::size_t number = 0;
  char cell[32];
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    ++number;
    // A view into the text without a NUL of its own, which is why its length is passed as the
    // precision below. Word 7, "abc", becomes "  7. abc" and seven blanks: 3 + 2 + 10 = 15
    // characters.
    const std::string_view word(text.data() + start, end - start);
    // Cut short rather than overrun, were a word ever longer than its column.
    (void)std::snprintf(cell, sizeof cell, "%3zu. %-10.*s", number, static_cast<int>(word.size()), word.data());
    out.str() += cell;
    // The padding of a row's last cell is dropped before the line end. Ten words give rows of 4, 4
    // and 2; that last short row keeps its padding and gets no line end, and callers add their
    // own.
    if (number % 4 == 0) {
      while (!out.str().empty() && out.str().back() == ' ') out.str().pop_back();
      out.str() += '\n';
    }
    // After the last word end is text.size(), so start passes it and the loop stops.
    start = end + 1;
  }
  // The buffer still holds the last word, outside any SecretString.
  secure_wipe(cell, sizeof cell);
  return out;
}

SecretBytes read_recovery_seed(const std::optional<std::string>& file) {
  if (!file) return typed_seed();
  // The limit passed is one above the longest line accepted, which lets a length of 1025 be told
  // from an allowed 1024 and refused below.
  SecretString text = read_private_first_line(*file, MAX_RECOVERY_PHRASE_BYTES + 1, "recovery phrase file");
  if (text.str().size() > MAX_RECOVERY_PHRASE_BYTES) {
    throw WalletError("the recovery phrase file's first line is longer than " +
                      std::to_string(MAX_RECOVERY_PHRASE_BYTES) + " bytes");
  }
  return seed_from_phrase(text.str());
}

}  // namespace talvorn
