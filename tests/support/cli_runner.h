#pragma once
// Runs the real wallet binary as a user would: its own process, working
// directory and environment, with stdout, stderr and the exit status caught.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvorn::testing {

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// Variables to set (a value) or remove (nullopt) for the child; the rest of
// the test's environment is passed on.
using Env = std::map<std::string, std::optional<std::string>>;

// Runs TALVORN_WALLET_BIN with args in cwd, stdin from /dev/null. The
// variables that change the wallet's defaults (TALVORN_RPC_TOKEN,
// TALVORN_LIBOQS) are removed unless env sets them. A run that has not ended
// within a minute is killed and throws.
RunResult run_wallet(const std::vector<std::string>& args, const Env& env, const std::string& cwd);

}  // namespace talvorn::testing
