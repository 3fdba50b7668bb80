#pragma once
// A recovery phrase between the wallet and its owner: shown once on the
// terminal or written to a new owner-only file when a wallet is created,
// typed with echo off or read from an owner-only file when it is restored.
// Never standard output or standard error, which logs and pipes keep.

#include <optional>
#include <string>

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

  // The terminal gets the numbered words after a short instruction; the
  // file gets the phrase as its one line, synced to disk.
  void deliver(const SecretString& phrase);
  void keep() { _keep = true; }

 private:
  PhraseDestination(Fd fd, std::optional<std::string> path) : _fd(std::move(fd)), _path(std::move(path)) {}

  Fd _fd;
  std::optional<std::string> _path;  // the file this created, if any
  bool _keep = false;
};

// The phrase to restore: the first line of file, refused when group or
// others may read it; else typed on the terminal with echo off.
SecretString read_recovery_phrase(const std::optional<std::string>& file);

// The words as the terminal shows them: numbered, four to a row.
SecretString numbered_words(const SecretString& phrase);

}  // namespace talvorn
