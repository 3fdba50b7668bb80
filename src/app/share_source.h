#pragma once
// Recovery shares from their owner back to the wallet: typed on the
// terminal with echo off, a few words at a time if need be, each checked as
// it is given; or read from the files of a directory, each owner-only.

#include <optional>
#include <string>

#include "common/secret.h"

namespace talvorn {

inline constexpr std::size_t MAX_SHARE_LINE_BYTES = 1024;

// The 32-byte seed that the shares give. With dir, every file in it whose
// name does not begin with '.' is one share, its first line; a file that
// group or others may read is refused. Else typed on the terminal: each
// share's words over as many lines as the user likes, a line with a word
// that is not in the list said at once and typed again, and a share that
// is refused (its checksum, another set, a repeat) said and typed again,
// until there are enough. WalletError as ShareSet says (too few shares when
// the input ends early), and for shares that hold a secret of another size.
SecretBytes read_shares_seed(const std::optional<std::string>& dir);

}  // namespace talvorn
