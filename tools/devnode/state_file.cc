/*
 * Loads a ledger from its state file and saves it back. Loading reads the whole text under a size
 * cap, parses it into blocks and mempool and replays both under the policy, so a chain that breaks
 * the ledger's rules is refused here. Saving formats the ledger and passes the text to
 * replace_file with a check of the written copy.
 */
#include "devnode/state_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "common/errors.h"
#include "common/fd.h"
#include "common/read_file.h"
#include "common/secret.h"
#include "devnode/state_format.h"
#include "storage/atomic_file.h"
#include "storage/path.h"

namespace talvorn::devnode {
namespace {

// Far beyond any development chain; a bigger file is not ours.
constexpr std::size_t MAX_STATE_BYTES = std::size_t{1} << 30;

// The whole file, or nullopt when there is none.
std::optional<std::string> read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // Only ENOENT may count as a new chain. If a permission error did too, the node would start
    // empty and its next save would replace the real chain.
    if (errno == ENOENT) return std::nullopt;
    throw_os_error(errno, "open state file " + path);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat state file " + path);
  if (!S_ISREG(st.st_mode)) throw WalletError("state file " + path + " is not a regular file");
  const auto too_large = [&](std::size_t size) {
    if (size > MAX_STATE_BYTES) throw WalletError("state file " + path + " is larger than 1 GiB");
  };
  too_large(static_cast<std::size_t>(st.st_size));  // refused before anything is read
  // The limit is one byte above the cap, so that a text of exactly 1 GiB passes and a longer one
  // is recognised by the check below.
  SecretString text = read_at_most(fd.get(), MAX_STATE_BYTES + 1, "state file " + path);
  too_large(text.str().size());  // it may have grown since
  return std::string(text.str().begin(), text.str().end());
}

}  // namespace

Ledger load_state_file(const std::string& path, const Policy& policy) {
  const std::optional<std::string> text = read_file(path);
  if (!text) return Ledger(policy);
  try {
    const ChainState state = parse_state(*text);
    return Ledger::replay(policy, state.blocks, state.mempool);
  } catch (const StateFormatError& e) {
    throw WalletError("state file " + path + " is corrupt: " + e.what());
  } catch (const Rejected& e) {
    throw WalletError("state file " + path + " is inconsistent: " + e.what());
  }
}

std::string save_state_file(const std::string& path, const Ledger& ledger) {
  const std::string text = format_state(ledger.blocks(), ledger.mempool());
  const ReplaceOutcome outcome = replace_file(path, text, [&](std::string_view written) {
    if (written != text) throw WalletError("state file " + path + ": the written copy reads back differently");
  });
  return outcome.durability_problem.empty() ? "" : "state file " + path + ": " + outcome.durability_problem;
}

void prepare_state_dir(const std::string& path) { make_dirs(parent_dir(normalize_path(path))); }

}  // namespace talvorn::devnode
