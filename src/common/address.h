#pragma once

#include <string>
#include <string_view>

#include "common/constants.h"

namespace talvorn {

// The address commits to the scheme id and the public key: the SHA3-512
// digest of scheme_id, one zero byte and the public key bytes, as 128
// lower-case hex digits. The key's length is not checked.
std::string derive_address(std::string_view pubkey_hex, std::string_view scheme_id = ML_DSA_87);

}  // namespace talvorn
