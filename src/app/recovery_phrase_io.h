#pragma once
// A recovery phrase between the wallet and its owner: shown once on the
// terminal, and checked against the owner's written copy, or written to a
// new owner-only file when a wallet is created; typed with echo off, a few
// words at a time if need be, or read from an owner-only file when it is
// restored. Never standard output or standard error, which logs and pipes
// keep.

#include <optional>
#include <string>

#include "app/terminal_prompt.h"
#include "common/fd.h"
#include "common/secret.h"

namespace talvorn {

inline constexpr std::size_t MAX_RECOVERY_PHRASE_BYTES = 1024;

// Where a new wallet's phrase goes. A file created here is removed again
// unless keep() is called, so a creation that fails after it leaves none.
class PhraseDestination {
 public:
  // The file when one is named: created exclusively with mode 0600, never
  // through a symbolic link ("refusing recovery phrase file PATH: File
  // exists" when something is there already); else the controlling
  // terminal, or WalletError when there is none.
  static PhraseDestination open(const std::optional<std::string>& file);

  ~PhraseDestination();
  PhraseDestination(PhraseDestination&&) noexcept = default;
  PhraseDestination& operator=(PhraseDestination&&) = delete;
  PhraseDestination(const PhraseDestination&) = delete;
  PhraseDestination& operator=(const PhraseDestination&) = delete;

  // The terminal gets the numbered words after a short instruction, and
  // then the check of the written copy (check_written_copy); the file gets
  // the phrase as its one line, synced to disk.
  void deliver(const SecretString& phrase);
  void keep() { _keep = true; }

 private:
  PhraseDestination(Fd fd, std::string path) : _fd(std::move(fd)), _path(std::move(path)) {}
  explicit PhraseDestination(Terminal terminal) : _terminal(std::move(terminal)) {}

  Fd _fd;
  std::optional<std::string> _path;  // the file this created, if any
  std::optional<Terminal> _terminal;
  bool _keep = false;
};

// The seed of the phrase to restore: the first line of file, refused when
// group or others may read it; else typed on the terminal with echo off,
// over as many lines as the user likes. There each line's count is shown,
// a line with a word that is not in the list is reported at once (its
// position, the nearest list words) and typed again, and a phrase whose
// checksum does not match is typed again from its first word. WalletError
// as seed_from_phrase says, and when the terminal's input ends early.
SecretBytes read_recovery_seed(const std::optional<std::string>& file);

// The words as the terminal shows them: numbered, four to a row.
SecretString numbered_words(const SecretString& phrase);

}  // namespace talvorn
