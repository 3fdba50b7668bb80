#include "support/cli_runner.h"

namespace talvorn::test_support {

RunResult run_wallet(const std::vector<std::string>& args, const Env& env, const std::string& cwd) {
  Env changes{{"TALVORN_RPC_TOKEN", std::nullopt},
              {"TALVORN_LIBOQS", std::nullopt},
              {"TALVORN_NODE_USER", std::nullopt},
              {"TALVORN_MAX_FEE", std::nullopt},
              {"TALVORN_WALLET", std::nullopt}};
  for (const auto& [name, value] : env) changes[name] = value;
  return run_process({TALVORN_WALLET_BIN, args, changes, cwd, ""});
}

}  // namespace talvorn::test_support
