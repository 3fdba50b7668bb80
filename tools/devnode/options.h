#pragma once
// The node's command line. Parsing is pure: the environment comes in as a
// lookup function, so tests need not touch the process's own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
  bool help = false;
};

// A command line the node cannot run with; the message names the option.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// args excludes the program name. Options take "--name value" or
// "--name=value".
NodeOptions parse_options(const std::vector<std::string>& args, const EnvLookup& env);

std::string help_text();

}  // namespace talvorn::devnode
