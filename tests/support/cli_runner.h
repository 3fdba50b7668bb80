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

// Runs TALVORN_WALLET_BIN with args in cwd in a session of its own (setsid),
// so that it has no terminal to ask on, with liboqs as TALVORN_LIBOQS and no
// RPC token. Throws when setsid is not installed.
RunResult run_wallet_without_terminal(const std::vector<std::string>& args, const std::string& cwd,
                                      const std::string& liboqs);

// The public key that a line of show --pub names ("" when none).
std::string public_key_in(const std::string& show_pub);

}  // namespace talvorn::test_support
