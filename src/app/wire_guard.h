#pragma once
// The last guard of a transfer: after the submission, every line sent to
// the node is searched for the private key and for the commands that would
// carry it.

#include <string_view>

#include "rpc/text_rpc_client.h"

namespace talvorn {

// Throws WalletError when any line rpc has sent holds the private key (in
// either case) or names a command that would carry it.
void assert_no_private_key_on_wire(const TextRpcClient& rpc, std::string_view private_key_hex);

}  // namespace talvorn
