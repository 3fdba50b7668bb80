/*
 * Turns a stored chain into a replayed ledger, and a ledger back into log text. Reading opens the
 * path once and uses that descriptor for both the format check and the parse, so a file swapped in
 * at the path meanwhile cannot mix two versions. The opening bytes choose the reader: the log's
 * header line leads to read_state_log, anything else to the snapshot parser. Writing builds the
 * full text in memory before replace_file touches the disk.
 */
#include "devnode/state_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "common/errors.h"
#include "common/fd.h"
#include "common/read_file.h"
#include "common/secret.h"
#include "devnode/state_format.h"
#include "devnode/state_log_format.h"
#include "devnode/state_log_reader.h"
#include "storage/atomic_file.h"
#include "storage/path.h"

namespace talvorn::devnode {
namespace {

// Far beyond any development chain; a bigger file is not ours.
constexpr std::size_t MAX_STATE_BYTES = std::size_t{1} << 30;

// The file open for reading, or an invalid Fd when there is none.
Fd open_state(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // Only a missing file counts as a new chain; a permission error, say, must throw, or an
    // existing chain would be taken for an empty one.
    if (errno == ENOENT) return fd;
    throw_os_error(errno, "open state file " + path);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat state file " + path);
  // A directory opens read-only without an error, so the type needs its own check.
  if (!S_ISREG(st.st_mode)) throw WalletError("state file " + path + " is not a regular file");
  return fd;
}

// Whether the file begins with the log's header line.
bool is_log(int fd, const std::string& path) {
  const std::string header = std::string(STATE_LOG_HEADER) + '\n';
  std::string start(header.size(), '\0');
  // pread leaves the file offset at 0, so whichever reader comes next still starts at the first
  // byte.
  const ssize_t n = ::pread(fd, start.data(), start.size(), 0);
  if (n < 0) throw_os_error(errno, "read state file " + path);
  // A file shorter than the header, even an empty one, is no log and goes to the snapshot parser.
  return static_cast<std::size_t>(n) == header.size() && start == header;
}

// The whole file in the earlier format, read from its start.
std::string read_snapshot(const Fd& fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat state file " + path);
  const auto too_large = [&](std::size_t size) {
    if (size > MAX_STATE_BYTES) throw WalletError("state file " + path + " is larger than 1 GiB");
  };
  too_large(static_cast<std::size_t>(st.st_size));  // refused before anything is read
  // The extra byte reveals growth: a file of exactly 1 GiB passes the second check, while a longer
  // one yields 1 GiB + 1 bytes and is refused.
  SecretString text = read_at_most(fd.get(), MAX_STATE_BYTES + 1, "state file " + path);
  too_large(text.str().size());  // it may have grown since
  return std::string(text.str().begin(), text.str().end());
}

}  // namespace

StoredChain read_state_file(const std::string& path, const Policy& policy) {
  const Fd fd = open_state(path);
  if (!fd.valid()) return {StoredChain::Form::NONE, Ledger(policy), 0};
  try {
    if (is_log(fd.get(), path)) {
      ReadLog log = read_state_log(fd.get(), policy, "state file " + path);
      return {StoredChain::Form::LOG, std::move(log.ledger), log.whole_bytes};
    }
    ChainState state = parse_state(read_snapshot(fd, path));
    // A snapshot can parse and still be refused here, which is why Rejected gets its own message
    // below.
    return {StoredChain::Form::SNAPSHOT, Ledger::replay(policy, std::move(state.blocks), state.mempool), 0};
  } catch (const StateFormatError& e) {
    throw WalletError("state file " + path + " is corrupt: " + e.what());
  } catch (const Rejected& e) {
    throw WalletError("state file " + path + " is inconsistent: " + e.what());
  }
}

Ledger load_state_file(const std::string& path, const Policy& policy) {
  // Drops form and whole_bytes; a caller that means to append needs read_state_file.
  return std::move(read_state_file(path, policy).ledger);
}

std::string format_state_log(const Ledger& ledger) {
  std::string out = std::string(STATE_LOG_HEADER) + '\n';
  for (const Block& block : ledger.blocks()) {
    // Position alone tells confirmed transfers from waiting ones, since both use transfer_record:
    // a block with A and B plus a mempool of C gives header, A, B, block, C.
    for (const Transfer& t : block.transfers) out += transfer_record(t);
    out += block_record(block);
  }
  for (const Transfer& t : ledger.mempool()) out += transfer_record(t);
  return out;
}

std::string save_state_file(const std::string& path, const Ledger& ledger) {
  const std::string text = format_state_log(ledger);
  const ReplaceOutcome outcome = replace_file(path, text, [&](std::string_view written) {
    if (written != text) throw WalletError("state file " + path + ": the written copy reads back differently");
  });
  return outcome.durability_problem.empty() ? "" : "state file " + path + ": " + outcome.durability_problem;
}

void prepare_state_dir(const std::string& path) { make_dirs(parent_dir(normalize_path(path))); }

}  // namespace talvorn::devnode
