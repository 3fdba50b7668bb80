#pragma once
// The node's one digest: SHA3-256 as lower-case hex, for transaction and
// block identities and the state file's checksum.

#include <string>
#include <string_view>

namespace talvorn::devnode {

std::string sha3_256_hex(std::string_view bytes);

}  // namespace talvorn::devnode
