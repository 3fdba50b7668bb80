#include "rpc/token_file.h"

#include "common/constants.h"
#include "common/errors.h"
#include "common/read_file.h"
#include "common/text.h"

namespace talvorn {

std::string read_token_file(const std::string& path) {
  // No more of the line than a request line may hold: a longer token could
  // never be sent.
  const SecretString line = read_private_first_line(path, MAX_RPC_LINE + 1, "token file");
  std::string token(line.str().begin(), line.str().end());
  // The request line is trimmed as a whole, so a blank token would quietly
  // send none: a file emptied by mistake must not look like a working setup.
  if (trim(token).empty()) throw WalletError("refusing token file " + path + ": its first line holds no token");
  return token;
}

}  // namespace talvorn
