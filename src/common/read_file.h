#pragma once

#include <cstddef>
#include <string>

#include "common/secret.h"

namespace talvorn {

// Reads from fd until the end of the file, but never more than limit bytes,
// so that a huge or endless file cannot exhaust memory: a caller that gets
// limit bytes back knows that the file may hold more (ask for one byte more
// than the most you accept). The text is held as a secret, since the files
// the wallet reads hold keys and tokens. Read errors are std::system_error
// naming what ("read " + what).
SecretString read_at_most(int fd, std::size_t limit, const std::string& what);

}  // namespace talvorn
