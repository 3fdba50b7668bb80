/*
 * Reads a bounded first line into a secret buffer, then cuts it in place at its line end.
 */
#include "app/passphrase_file.h"

#include <algorithm>

#include "common/errors.h"
#include "common/read_file.h"

namespace talvorn {

void cut_first_line(SecretString& text) {
  // With no line end find_first_of gives npos, which min turns into the whole size.
  const std::size_t end = std::min(text.str().find_first_of("\r\n"), text.str().size());
  if (end > MAX_PASSPHRASE_BYTES) {
    throw WalletError("passphrase is longer than " + std::to_string(MAX_PASSPHRASE_BYTES) + " bytes");
  }
  text.str().resize(end);
}

SecretString read_passphrase_file(const std::string& path) {
  SecretString text = read_private_first_line(path, MAX_PASSPHRASE_BYTES + 1, "passphrase file");
  cut_first_line(text);
  return text;
}

}  // namespace talvorn
