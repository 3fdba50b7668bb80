#pragma once
// The node's command line: one table (node_parser) for parsing, help, the
// manual page and the completion, read by the wallet's parser. Parsing is
// pure: the environment comes in as a lookup function, so tests need not
// touch the process's own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/constants.h"

namespace talvorn::devnode {

struct NodeOptions {
  std::string host = std::string(DEFAULT_RPC_HOST);
  int port = DEFAULT_RPC_PORT;
  std::string token;                      // default: $TALVORN_RPC_TOKEN
  std::optional<std::string> state_path;  // none: the chain lives in memory
  std::optional<std::string> liboqs;      // none: the wallet's own search
  std::chrono::milliseconds block_time{0};
  std::int64_t min_fee = 10;
  std::int64_t reward = 50000;
  std::chrono::milliseconds idle_timeout{2000};
  bool quiet = false;
  bool help = false;  // -h, --help or --version: print help_output and stop
  std::string help_output;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The node's options; --token's default is the environment's token.
ParserDef node_parser(const EnvLookup& env);

// args excludes the program name. Throws UsageError (the reason alone, see
// format_usage_error) for a command line the node cannot run with.
NodeOptions parse_options(const std::vector<std::string>& args, const EnvLookup& env);

}  // namespace talvorn::devnode
