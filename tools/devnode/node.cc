#include "devnode/node.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "common/errors.h"
#include "devnode/chain.h"
#include "devnode/fd_limit.h"
#include "devnode/options.h"
#include "devnode/request_handler.h"
#include "devnode/server.h"
#include "devnode/state_file.h"
#include "devnode/state_lock.h"
#include "devnode/state_log.h"
#include "devnode/state_log_format.h"
#include "devnode/verifier.h"

namespace talvorn::devnode {
namespace {

std::optional<std::string> from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Held until the node exits, so that no other node uses the same state file.
std::optional<StateLock> claim_state(const NodeOptions& options) {
  if (!options.state_path) return std::nullopt;
  prepare_state_dir(*options.state_path);
  return claim_state_file(*options.state_path);
}

// A state file in place whose directory could not be synced may not survive
// a power loss: the node says so on standard error, as it says errors even
// when quiet, and goes on.
void save_or_warn(const std::string& path, const Ledger& ledger) {
  if (const std::string problem = save_state_file(path, ledger); !problem.empty()) {
    (void)std::fprintf(stderr, "warning: %s\n", problem.c_str());  // nothing more to do if stderr is gone
  }
}

// Call it holding the claim on the state file. A new chain, or a file in
// the earlier format, is written whole as a log first; the log is opened for
// appending now, so that a file that cannot be written stops the start
// rather than the first transfer.
Chain open_chain(const NodeOptions& options) {
  const Policy policy{options.min_fee, options.reward};
  if (!options.state_path) return Chain(Ledger(policy));
  const std::string path = *options.state_path;
  StoredChain stored = read_state_file(path, policy);
  std::optional<std::uint64_t> whole_bytes = stored.whole_bytes;
  if (stored.form != StoredChain::Form::LOG) {
    save_or_warn(path, stored.ledger);
    whole_bytes = std::nullopt;  // all of what was just written
  }
  auto log = std::make_shared<StateLog>(path, whole_bytes);
  return Chain(std::move(stored.ledger), [log](const Change& change) {
    log->append(change.accepted != nullptr ? transfer_record(*change.accepted) : block_record(*change.mined));
  });
}

void run(const NodeOptions& options) {
  const std::optional<StateLock> state_lock = claim_state(options);
  Chain chain = open_chain(options);
  LazyVerifier verifier(options.liboqs);
  RequestHandler handler(chain,
                         [&verifier](std::string_view pubkey, std::string_view message, std::string_view signature) {
                           return verifier.verify(pubkey, message, signature);
                         },
                         {options.token, options.block_time});
  ServerConfig config;
  config.host = options.host;
  config.port = options.port;
  config.idle_timeout = options.idle_timeout;
  config.watch_signals = true;
  config.log = options.quiet ? nullptr : stderr;
  // Every client holds a descriptor, idle ones too.
  raise_open_file_limit();
  Server server(config, handler);
  // Alone on the first line, for scripts that started the node with --port 0.
  // Such a script waits for the line, so it notices a failed write itself.
  (void)std::printf("%d\n", server.port());
  (void)std::fflush(stdout);
  server.run();
}

// The results of writes to the standard streams are left unread in this
// file: a node that cannot write its error or help has no one to tell.
void print_error(const char* message) { (void)std::fprintf(stderr, "error: %s\n", message); }

}  // namespace

int node_main(const std::vector<std::string>& args) {
  NodeOptions options;
  try {
    options = parse_options(args, from_environment);
  } catch (const UsageError& e) {
    (void)std::fputs(format_usage_error(node_parser(from_environment), nullptr, e.what()).c_str(), stderr);
    return 2;
  }
  if (options.help) {
    (void)std::fputs(options.help_output.c_str(), stdout);
    return 0;
  }
  // The failures a start can meet; anything else is a bug and is left to
  // terminate the process loudly.
  try {
    run(options);
    return 0;
  } catch (const WalletError& e) {
    print_error(e.what());
  } catch (const std::system_error& e) {
    print_error(e.what());
  }
  return 1;
}

}  // namespace talvorn::devnode
