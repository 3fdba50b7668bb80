#include "app/passphrase_source.h"

#include <utility>

#include "app/passphrase_file.h"
#include "app/terminal_prompt.h"
#include "common/errors.h"

namespace talvorn {

PassphraseSource::PassphraseSource(std::optional<std::string> file, std::optional<std::string> new_file)
    : _file(std::move(file)), _new_file(std::move(new_file)) {}

SecretString PassphraseSource::operator()(PassphrasePurpose purpose) {
  if (purpose == PassphrasePurpose::SEAL && _new_file) return read_passphrase_file(*_new_file);
  if (_file && !(purpose == PassphrasePurpose::SEAL && _file_used)) {
    _file_used = true;
    return read_passphrase_file(*_file);
  }
  if (purpose == PassphrasePurpose::UNSEAL) return ask_on_terminal("Passphrase: ");
  SecretString first = ask_on_terminal("New passphrase: ");
  // An empty one is refused before it is typed a second time.
  if (first.str().empty()) return first;
  const SecretString second = ask_on_terminal("Repeat the new passphrase: ");
  if (first.str() != second.str()) throw WalletError("the passphrases do not match");
  return first;
}

}  // namespace talvorn
