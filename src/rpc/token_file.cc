#include "rpc/token_file.h"

#include "common/constants.h"
#include "common/read_file.h"

namespace talvorn {

std::string read_token_file(const std::string& path) {
  // No more of the line than a request line may hold: a longer token could
  // never be sent.
  const SecretString token = read_private_first_line(path, MAX_RPC_LINE + 1, "token file");
  return std::string(token.str().begin(), token.str().end());
}

}  // namespace talvorn
