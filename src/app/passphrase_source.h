#pragma once
// Where the wallet's passphrases come from: the first line of a file for
// scripts, otherwise the controlling terminal. Never an argument or an
// environment variable's value, which other users and logs can see.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "common/secret.h"

namespace talvorn {

// What a passphrase is asked for: to open a sealed key, or to seal one (a
// new passphrase, which a person types twice).
enum class PassphrasePurpose { UNSEAL, SEAL };

// Returns the passphrase for the purpose: a PassphraseSource, or a stand-in
// for the user in tests.
using PassphraseFn = std::function<SecretString(PassphrasePurpose purpose)>;

// A new passphrase shorter than this is easier to guess: the terminal warns
// and the repetition confirms it.
inline constexpr std::size_t SHORT_PASSPHRASE_CHARACTERS = 12;

class PassphraseSource {
 public:
  // file: the passphrase file (--passphrase-file); new_file: the file of a
  // new passphrase that replaces an old one (encryptwallet's
  // --new-passphrase-file). Reads nothing yet.
  PassphraseSource(std::optional<std::string> file, std::optional<std::string> new_file);

  // UNSEAL: the file, or the terminal once. SEAL: the new-passphrase file;
  // else the file, unless it already gave the passphrase that unsealed; else
  // the terminal, which first says that the passphrase cannot be recovered,
  // then asks twice (the two must match), warning before the second time
  // when the first is shorter than SHORT_PASSPHRASE_CHARACTERS. A new
  // passphrase that is empty or only whitespace is refused (WalletError),
  // from any source.
  SecretString operator()(PassphrasePurpose purpose);

 private:
  SecretString _new_passphrase();

  std::optional<std::string> _file;
  std::optional<std::string> _new_file;
  bool _file_used = false;
};

}  // namespace talvorn
