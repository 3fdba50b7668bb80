#include "devnode/state_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "common/errors.h"
#include "common/fd.h"
#include "devnode/state_format.h"
#include "storage/atomic_file.h"
#include "storage/path.h"

namespace talvorn::devnode {
namespace {

// Far beyond any development chain; a bigger file is not ours.
constexpr off_t kMaxStateBytes = off_t{1} << 30;

// The whole file, or nullopt when there is none.
std::optional<std::string> read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    throw_os_error(errno, "open state file " + path);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat state file " + path);
  if (!S_ISREG(st.st_mode)) throw WalletError("state file " + path + " is not a regular file");
  if (st.st_size > kMaxStateBytes) throw WalletError("state file " + path + " is larger than 1 GiB");
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == text.size()) text.resize(done + 4096);  // the file may have grown since fstat
    ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "read state file " + path);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done > static_cast<std::size_t>(kMaxStateBytes))
      throw WalletError("state file " + path + " is larger than 1 GiB");
  }
  text.resize(done);
  return text;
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

void save_state_file(const std::string& path, const Ledger& ledger) {
  const std::string text = format_state(ledger.blocks(), ledger.mempool());
  replace_file(path, text, [&](std::string_view written) {
    if (written != text) throw WalletError("state file " + path + ": the written copy reads back differently");
  });
}

void prepare_state_dir(const std::string& path) { make_dirs(parent_dir(normalize_path(path))); }

}  // namespace talvorn::devnode
