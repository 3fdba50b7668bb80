#pragma once
// What a node's reply line says about a transfer it refused.

#include <string_view>

namespace talvorn {

// An "error:" reply that names the nonce: the node refused the nonce, not
// the transfer, so the next nonce may pass where any other error is final.
bool is_nonce_error(std::string_view reply);

}  // namespace talvorn
