#include "devnode/state_lock.h"

#include "common/errors.h"
#include "storage/atomic_file.h"
#include "storage/path.h"

namespace talvorn::devnode {

StateLock claim_state_file(const std::string& path) {
  // The file that saves replace, so that two names for one file share a lock.
  const std::string target = resolve_links(normalize_path(path));
  std::optional<FileLock> lock = FileLock::try_exclusive_beside(target);
  if (!lock) throw WalletError("state file " + path + " is in use by another node");
  remove_stale_temp_files(target);
  return std::move(*lock);
}

}  // namespace talvorn::devnode
