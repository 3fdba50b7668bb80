/*
 * Tests for a leading "error:" and "nonce" anywhere, both case-sensitive.
 */
#include "rpc/node_reply.h"

namespace talvorn {

bool is_nonce_error(std::string_view reply) {
  return reply.starts_with("error:") && reply.find("nonce") != std::string_view::npos;
}

}  // namespace talvorn
