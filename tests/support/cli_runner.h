#pragma once
// Runs the real wallet binary as a user would: its own process, working
// directory and environment, with stdout, stderr and the exit status caught.

#include <string>
#include <vector>

#include "support/process.h"

namespace talvorn::test_support {

using RunResult = ProcessResult;
using Env = EnvChanges;

// Runs TALVORN_WALLET_BIN with args in cwd, with empty standard input. The
// variables that change the wallet's defaults (TALVORN_RPC_TOKEN,
// TALVORN_LIBOQS, TALVORN_NODE_USER, TALVORN_WALLET, TALVORN_MAX_FEE) are
// removed unless env sets them. A run that has not ended within a minute is
// killed and throws.
RunResult run_wallet(const std::vector<std::string>& args, const Env& env, const std::string& cwd);

}  // namespace talvorn::test_support
