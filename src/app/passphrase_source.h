#pragma once
// Where the wallet's passphrases come from: the first line of a file for
// scripts, otherwise the controlling terminal. Never an argument or an
// environment variable's value, which other users and logs can see.

#include <optional>
#include <string>

#include "common/functions.h"
#include "common/secret.h"

namespace talvorn {

class PassphraseSource {
 public:
  // file: the passphrase file (--passphrase-file); new_file: the file of a
  // new passphrase that replaces an old one (encryptwallet's
  // --new-passphrase-file). Reads nothing yet.
  PassphraseSource(std::optional<std::string> file, std::optional<std::string> new_file);

  // UNSEAL: the file, or the terminal once. SEAL: the new-passphrase file;
  // else the file, unless it already gave the passphrase that unsealed; else
  // the terminal, twice, and the two must match.
  SecretString operator()(PassphrasePurpose purpose);

 private:
  std::optional<std::string> _file;
  std::optional<std::string> _new_file;
  bool _file_used = false;
};

}  // namespace talvorn
