#include "storage/wallet_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/errors.h"
#include "common/fd.h"
#include "common/no_core_dump.h"
#include "common/read_file.h"
#include "common/secret.h"
#include "common/text.h"
#include "storage/atomic_file.h"
#include "storage/key_ownership.h"
#include "storage/path.h"
#include "storage/wallet_format.h"

namespace talvorn {
namespace {

// A wallet file is a few kilobytes; refuse to pull something huge into memory.
constexpr std::size_t MAX_WALLET_BYTES = std::size_t{1} << 20;

// Another user's file, or one that others may rewrite, may hold a key that is
// not the user's: a swapped-in wallet would take their next mining reward.
void check_private_file(const struct stat& st, const std::string& path) {
  if (const std::string why = why_not_own_private(st); !why.empty()) {
    throw WalletError("refusing wallet file " + path + ": " + why);
  }
}

SecretString read_file(const std::string& path) {
  // The links were resolved (and checked) already; one appearing now is a
  // race, and so is anything but a regular file: a FIFO renamed over the
  // path since it was checked would otherwise hold the command (and any lock
  // it has) until someone writes to it.
  const Fd fd = open_without_waiting(path, O_NOFOLLOW);
  if (!fd.valid()) {
    if (errno == ENXIO) throw WalletError("refusing wallet file " + path + ": it is not a regular file");
    throw_os_error(errno, "open " + path);
  }
  const struct stat st = stat_of(fd.get(), path);
  if (!S_ISREG(st.st_mode)) throw WalletError("refusing wallet file " + path + ": it is not a regular file");
  check_private_file(st, path);
  SecretString text = read_at_most(fd.get(), MAX_WALLET_BYTES + 1, path);
  if (text.str().size() > MAX_WALLET_BYTES) throw WalletError("wallet file is too large: " + path);
  return text;
}

// The file that a save would replace must pass the same rules as a load, and
// be a file: a device or FIFO would become a regular file holding a key. A
// directory is left to fail the write itself.
void check_replaceable(const std::string& target, const std::string& path) {
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw_os_error(errno, "stat " + target);
  }
  if (S_ISREG(st.st_mode)) {
    check_private_file(st, target);
  } else if (!S_ISDIR(st.st_mode)) {
    throw WalletError("wallet file " + path + " is not a regular file");
  }
}

// Whether record holds every key that old holds, so that old may go
// without a copy: the same address and, where both keys are plain, the same
// key. A file that mixed the forms may hold a second key, and is kept.
bool holds_same_key(const WalletRecord& old, const WalletRecord& record) {
  if (old.mixed_forms || old.address != record.address) return false;
  if (old.sealed || old.watch_only || record.sealed) return true;
  return equal_ignoring_case(old.private_key, record.private_key);
}

}  // namespace

WalletStore::WalletStore(std::string_view wallet_path) : path(normalize_path(wallet_path)) {}

bool WalletStore::exists() const { return exists_at(path); }

std::string WalletStore::resolve() const { return resolve_links(path); }

bool WalletStore::exists_at(const std::string& target) {
  struct stat st;
  return ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

WalletRecord WalletStore::load() const { return _load(KeyText::COPY); }

WalletRecord WalletStore::load_public() const { return _load(KeyText::LEAVE); }

WalletRecord WalletStore::_load(KeyText key) const {
  if (!exists()) throw WalletError("wallet file not found: " + path);
  forbid_core_dumps();
  return parse_wallet(read_file(resolve()).str(), key);
}

namespace {

std::string seconds_text(std::chrono::milliseconds span) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%g", static_cast<double>(span.count()) / 1000.0);  // %g fits in 32
  return text;
}

}  // namespace

WalletWriteLock WalletStore::lock_for_write(bool create_parents, const WalletLockWait& wait) const {
  if (!create_parents && !exists()) throw WalletError("wallet file not found: " + path);
  return lock_for_write(resolve(), create_parents, wait);
}

WalletWriteLock WalletStore::lock_for_write(const std::string& target, bool create_parents,
                                            const WalletLockWait& wait) const {
  if (create_parents) {
    make_dirs(parent_dir(target));
  } else if (!exists_at(target)) {
    throw WalletError("wallet file not found: " + path);
  }
  const std::string lock_path = lock_path_for(target);
  LockWait lock_wait{wait.notice_after, wait.give_up_after, nullptr};
  if (wait.on_notice) {
    lock_wait.on_notice = [&] {
      wait.on_notice("note: another command holds the wallet's lock " + lock_path + "; waiting up to " +
                     seconds_text(wait.give_up_after) + " s for it");
    };
  }
  std::optional<FileLock> lock = FileLock::exclusive_beside(target, lock_wait);
  if (!lock) {
    throw WalletError("gave up after " + seconds_text(wait.give_up_after) +
                      " s: another command still holds the wallet's lock " + lock_path + " (nothing was changed)");
  }
  remove_stale_temp_files(target);
  return WalletWriteLock(std::move(*lock), target);
}

SaveOutcome WalletStore::save(const WalletRecord& record) const {
  make_dirs(parent_dir(path));
  return _save_to(resolve(), record);
}

SaveOutcome WalletStore::save(const WalletRecord& record, const WalletWriteLock& lock) const {
  return _save_to(lock.target(), record);
}

SaveOutcome WalletStore::_save_to(const std::string& target, const WalletRecord& record) const {
  // Written back in the plain form, a file that held both forms would keep a
  // key that may have been planted and drop the sealed one, which may be the
  // only copy of the wallet's real key.
  if (record.mixed_forms) throw WalletError(std::string(DAMAGED_WALLET_FILE));
  check_replaceable(target, path);
  SecretString text = format_wallet(record);
  const ReplaceOutcome outcome = replace_file(target, text.str(), [&](std::string_view written) {
    if (written != text.str() || parse_wallet(written) != record) {
      throw WalletError("wallet file read back does not match what was written: " + path);
    }
  });
  if (outcome.durability_problem.empty()) return {};
  return {"the new wallet file " + path + " is in place, but it may not survive a power loss (" +
          outcome.durability_problem + ")"};
}

ReplacedWallet WalletStore::keep_replaced(const WalletRecord& record, const WalletWriteLock& lock) const {
  const std::string& target = lock.target();
  if (!exists_at(target)) return {};
  const SecretString text = read_file(target);
  ReplacedWallet replaced;
  try {
    const WalletRecord old = parse_wallet(text.str());
    replaced.address = old.address;
    if (holds_same_key(old, record)) {
      replaced.same_key_scheme = old.sign_hash_scheme;
      return replaced;
    }
  } catch (const WalletError& e) {
    replaced.unreadable = e.what();
  } catch (const ValueError& e) {
    replaced.unreadable = e.what();
  }
  replaced.kept_at = keep_under_next_name(target, REPLACED_SUFFIX, text.str());
  return replaced;
}

void WalletStore::forget_kept(const ReplacedWallet& replaced, const WalletWriteLock& lock) const {
  if (replaced.kept_at.empty()) return;
  // Only while the wallet file still holds what was kept: the copy must
  // never be the last one of the old key. Cleanup on the way out of a
  // failure, which is the error to report: a file that cannot be read
  // leaves the copy where it is.
  try {
    if (read_file(lock.target()).str() != read_file(replaced.kept_at).str()) return;
  } catch (const std::exception&) {
    return;
  }
  (void)::unlink(replaced.kept_at.c_str());
}

bool is_other_than_a_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

void refuse_replacing_a_key(const std::string& path) {
  const std::string target = resolve_links(path);
  // Only a regular file can hold a key; whatever else stands there (a FIFO
  // that never gets a writer, say) is left to the rewrite to refuse.
  const Fd fd = open_without_waiting(target);
  if (!fd.valid()) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ENXIO) return;
    throw_os_error(error, "open " + path);
  }
  if (!S_ISREG(stat_of(fd.get(), path).st_mode)) return;
  const SecretString text = read_at_most(fd.get(), MAX_WALLET_BYTES, path);
  if (holds_key_lines(text.str())) throw WalletError("refusing to replace " + path + ": it holds a private key");
}

}  // namespace talvorn
