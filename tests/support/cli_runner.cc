/*
 * Builds the run_process calls that start the wallet binary, directly or under setsid, and cuts
 * the public key out of text that such a run printed.
 */
#include "support/cli_runner.h"

#include <stdexcept>

#include "support/built_programs.h"
#include "support/interop.h"

namespace talvorn::test_support {

RunResult run_wallet(const std::vector<std::string>& args, const Env& env, const std::string& cwd) {
  Env changes{{"TALVORN_RPC_TOKEN", std::nullopt},
              {"TALVORN_LIBOQS", std::nullopt},
              {"TALVORN_NODE_USER", std::nullopt},
              {"TALVORN_MAX_FEE", std::nullopt},
              {"TALVORN_WALLET", std::nullopt}};
  // The caller's entries are applied last, so a variable named in env replaces its removal above.
  for (const auto& [name, value] : env) changes[name] = value;
  return run_process({TALVORN_WALLET_BIN, args, changes, cwd, ""});
}

RunResult run_wallet_without_terminal(const std::vector<std::string>& args, const std::string& cwd,
                                      const std::string& liboqs) {
  const std::string setsid = find_program("setsid");
  if (setsid.empty()) throw std::runtime_error("setsid is not installed");
  // With --wait, setsid stays until the wallet ends and returns its status even where it has to
  // fork.
  std::vector<std::string> full{"--wait", TALVORN_WALLET_BIN};
  full.insert(full.end(), args.begin(), args.end());
  return run_process({setsid, full, {{"TALVORN_LIBOQS", liboqs}, {"TALVORN_RPC_TOKEN", std::nullopt}}, cwd, ""});
}

std::string public_key_in(const std::string& show_pub) {
  // The 5 below is the length of " pub=". In "a pub=12\n" at is 1 and the newline is at 8, so 8 -
  // 1 - 5 = 2 characters are taken.
  const std::size_t at = show_pub.find(" pub=");
  return at == std::string::npos ? "" : show_pub.substr(at + 5, show_pub.find('\n', at) - at - 5);
}

}  // namespace talvorn::test_support
