#pragma once

#include <string>

namespace talvorn {

// The RPC token from the first line of a file (without its line end), so that
// the token need not stand on the command line, where every local user can
// read it. A file that group or others may read is refused (WalletError): the
// token would be no secret there. So is one that they may write, that is not
// a regular file (or a pipe handed to the process), or whose first line is
// empty or blank.
std::string read_token_file(const std::string& path);

}  // namespace talvorn
