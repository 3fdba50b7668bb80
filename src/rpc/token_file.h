#pragma once

#include <string>

namespace talvorn {

// The RPC token from the first line of a file (without its line end), so that
// the token need not stand on the command line, where every local user can
// read it. A file that group or others may read is refused (WalletError): the
// token would be no secret there. An empty first line means no token.
std::string read_token_file(const std::string& path);

}  // namespace talvorn
