#pragma once
// A passphrase for scripts: the first line of a file (or a pipe) that only
// its owner may read.

#include <cstddef>
#include <string>

#include "common/secret.h"

namespace talvorn {

inline constexpr std::size_t MAX_PASSPHRASE_BYTES = 1024;

// The first line without its line end (LF, CR or CR LF); an empty file gives
// an empty passphrase. Refuses a file that group or others may read, and a
// first line longer than MAX_PASSPHRASE_BYTES.
SecretString read_passphrase_file(const std::string& path);

// Cuts the text at its first line end; fails when what stays is longer than
// MAX_PASSPHRASE_BYTES.
void cut_first_line(SecretString& text);

}  // namespace talvorn
