#include "app/wire_guard.h"

#include <algorithm>
#include <optional>

#include "common/constants.h"
#include "common/errors.h"
#include "common/secret.h"
#include "common/text.h"
#include "rpc/node_reply.h"

namespace talvorn {

void assert_no_private_key_on_wire(const TextRpcClient& rpc, std::string_view private_key_hex) {
  // Send's shared copy is in lower case already and is searched for as it
  // is; a key in any other case is lowered into a secret buffer first.
  std::optional<SecretString> lowered;
  std::string_view key = private_key_hex;
  if (std::any_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    key = lowered.emplace(ascii_lower_secret(key)).str();
  }
  // The request line was trimmed as a whole, so a token with blanks around
  // it begins the line without them.
  const std::string_view token = trim(rpc.token());
  for (const std::string& line : rpc.sent()) {
    if (contains_ignoring_case(line, key)) throw WalletError("private key leaked onto the TEXT RPC line");
    std::string_view rest = line;
    if (!token.empty() && rest.starts_with(token) && rest.size() > token.size() && rest[token.size()] == ' ') {
      rest.remove_prefix(token.size() + 1);
    }
    const std::string_view word = command_word(rest);
    for (std::string_view forbidden : FORBIDDEN_COMMANDS) {
      if (word == forbidden) throw WalletError("refusing insecure RPC command: " + std::string(word));
    }
  }
}

}  // namespace talvorn
