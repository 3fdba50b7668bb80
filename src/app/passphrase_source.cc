#include "app/passphrase_source.h"

#include <algorithm>
#include <utility>

#include "app/passphrase_file.h"
#include "app/terminal_prompt.h"
#include "common/errors.h"
#include "common/text.h"

namespace talvorn {
namespace {

// Characters, not bytes: a UTF-8 continuation byte adds none.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A new passphrase must hold something to guess: blanks alone are as good as
// none, and the wallet cannot tell a stray Enter from a choice.
void refuse_blank(const SecretString& passphrase) {
  if (passphrase.str().empty()) throw WalletError("the passphrase must not be empty");
  if (trim(passphrase.str()).empty()) throw WalletError("the passphrase must not be only whitespace");
}

}  // namespace

PassphraseSource::PassphraseSource(std::optional<std::string> file, std::optional<std::string> new_file)
    : _file(std::move(file)), _new_file(std::move(new_file)) {}

SecretString PassphraseSource::operator()(PassphrasePurpose purpose) {
  if (purpose == PassphrasePurpose::SEAL) {
    SecretString chosen = _new_passphrase();
    refuse_blank(chosen);
    return chosen;
  }
  if (_file) {
    _file_used = true;
    return read_passphrase_file(*_file);
  }
  return ask_on_terminal("Passphrase: ");
}

SecretString PassphraseSource::_new_passphrase() {
  if (_new_file) return read_passphrase_file(*_new_file);
  if (_file && !_file_used) {
    _file_used = true;
    return read_passphrase_file(*_file);
  }
  SecretString first = ask_on_terminal(
      "The passphrase cannot be recovered: without it the key in this file is lost (a wallet made or restored "
      "from a recovery phrase can still be restored from its 24 words).\n"
      "New passphrase: ");
  // Refused before it is typed a second time.
  refuse_blank(first);
  const bool is_short = characters(first.str()) < SHORT_PASSPHRASE_CHARACTERS;
  const SecretString second = ask_on_terminal(
      is_short ? "Warning: this passphrase is shorter than " + std::to_string(SHORT_PASSPHRASE_CHARACTERS) +
                     " characters and easier to guess; type it again to use it anyway.\n"
                     "Repeat the new passphrase: "
               : std::string("Repeat the new passphrase: "));
  if (first.str() != second.str()) throw WalletError("the passphrases do not match");
  return first;
}

}  // namespace talvorn
