#pragma once
// Runs the wallet's main in this process, for command lines that reach
// neither a node nor a wallet file (help, version, usage errors): the same
// code as the binary's, without a process, a sanitizer start-up or a
// directory of its own.

#include <string>
#include <vector>

#include "support/process.h"

namespace talvorn::test_support {

// talvorn::main over argv (without the program name), with its standard
// output and error caught. TALVORN_RPC_TOKEN, TALVORN_LIBOQS,
// TALVORN_NODE_USER, TALVORN_WALLET and TALVORN_MAX_FEE are unset for the
// run, as run_wallet does for the binary.
ProcessResult run_wallet_main(const std::vector<std::string>& argv);

}  // namespace talvorn::test_support
