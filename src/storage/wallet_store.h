#pragma once
// The wallet file: the one place where the private key exists outside the
// running process.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "storage/file_lock.h"
#include "storage/wallet_format.h"
#include "storage/wallet_record.h"

namespace talvorn {

// Held by every command that writes the wallet, for its whole
// read-modify-write, so that no writer saves a record older than one that
// another writer has stored or printed. It also holds the file that the
// wallet path reached when the lock was taken (links followed once), and a
// save under the lock writes that file.
class [[nodiscard]] WalletWriteLock {
 public:
  WalletWriteLock(FileLock lock, std::string target) : _lock(std::move(lock)), _target(std::move(target)) {}
  // The lock file's path, and the wallet file that saves under it write.
  const std::string& path() const { return _lock.path(); }
  const std::string& target() const { return _target; }

 private:
  FileLock _lock;
  std::string _target;
};

// How long a writer waits for the wallet's lock. on_notice, when set, gets
// the one line to show the user once the wait has lasted notice_after.
struct WalletLockWait {
  std::chrono::milliseconds notice_after{1000};
  std::chrono::milliseconds give_up_after{60000};
  std::function<void(const std::string& line)> on_notice;
};

// What became of the wallet file that a new wallet is about to replace.
struct ReplacedWallet {
  // Where the file is kept now; "" when nothing was kept (no file, or one
  // that held the new wallet's own key).
  std::string kept_at;
  // Its address, or "" when it could not be read as a wallet; then
  // unreadable says why.
  std::string address;
  std::string unreadable;
  // The sign_hash scheme the replaced file had pinned, when it held the new
  // wallet's own key: the proof it records is as true of the new file.
  std::optional<std::string> same_key_scheme;
};

// The kept wallets' names: the wallet's name, this, and a number from 1.
inline constexpr std::string_view REPLACED_SUFFIX = ".replaced-";

struct [[nodiscard]] SaveOutcome {
  // Empty when the save is durable; otherwise the new file is in place but
  // may not survive a power loss, and this says why (one line).
  std::string warning;
};

class WalletStore {
 public:
  // Holds the path in normalised form; touches nothing.
  explicit WalletStore(std::string_view path);

  // True when the path names an existing regular file (links followed).
  bool exists() const;

  // The file that the path reaches now: links followed and checked once
  // (see resolve_links), for one write's lock, existence check and save.
  std::string resolve() const;
  // True when target, a path from resolve, is an existing regular file.
  static bool exists_at(const std::string& target);

  // Reads and validates the wallet; never changes the file. Before reading,
  // the process stops dumping core (the file holds the key). Refuses, with a
  // WalletError, a file that another user owns or that group or others may
  // write, and a link that another user planted in a sticky world-writable
  // directory: such a wallet may not be the user's own. Something else than
  // a regular file swapped in after the existence check (a FIFO) is refused
  // at once ("refusing wallet file PATH: it is not a regular file").
  WalletRecord load() const;
  // As load, with the private key left out of the record (it is read, and
  // wiped with the text it came in): for a command that only shows the
  // wallet's public side.
  WalletRecord load_public() const;

  // Waits for the wallet's writer lock: after wait.notice_after it says so
  // once through wait.on_notice ("note: another command holds the wallet's
  // lock PATH; waiting up to 60 s for it"), and after wait.give_up_after it
  // gives up with a WalletError ("gave up after 60 s: another command still
  // holds the wallet's lock PATH (nothing was changed)"). With
  // create_parents, missing parent directories are created (0700) first;
  // without, the wallet must exist ("wallet file not found" otherwise, and
  // nothing is created). Holding the lock, it removes temporary files that
  // killed writers left beside the wallet.
  WalletWriteLock lock_for_write(bool create_parents, const WalletLockWait& wait = {}) const;
  // As above, for the target that resolve returned.
  WalletWriteLock lock_for_write(const std::string& target, bool create_parents, const WalletLockWait& wait = {}) const;

  // Writes the record crash-safely (mode 0600), creating missing parent
  // directories. Callers in the program hold the writer lock. Any failure
  // before the new file is in place throws and leaves the earlier file as it
  // was; once it is in place nothing throws, and a failure to make it
  // durable comes back as the outcome's warning. The same ownership rules as
  // load apply to the file being replaced. A record read from a file that
  // mixed the plain and sealed forms is never written ("wrong passphrase or
  // damaged wallet file").
  SaveOutcome save(const WalletRecord& record) const;
  // As above, to the file that the lock's holder resolved; its directory
  // exists already (the lock file lies beside it).
  SaveOutcome save(const WalletRecord& record, const WalletWriteLock& lock) const;

  // Under the lock, before record replaces an existing wallet file: keeps
  // that file beside it as "<name>.replaced-<N>" (the first free N from 1;
  // see keep_under_next_name), 0600 and byte for byte, sealed or not, and
  // readable or not. Only a file whose keys record holds as well (the same
  // wallet restored over itself) is not kept twice. The same ownership rules
  // as save apply. Any failure throws, and the caller must not save then.
  ReplacedWallet keep_replaced(const WalletRecord& record, const WalletWriteLock& lock) const;
  // After a save under lock that failed: removes the copy that
  // keep_replaced made, which would name a replacement that did not happen,
  // once the wallet file is found to hold the same bytes still. Best effort:
  // a copy left behind holds the old file, and nothing is lost.
  void forget_kept(const ReplacedWallet& replaced, const WalletWriteLock& lock) const;

  std::string path;

 private:
  WalletRecord _load(KeyText key) const;
  SaveOutcome _save_to(const std::string& target, const WalletRecord& record) const;
};

// True when something other than a regular file (a directory, a device, a
// FIFO, a socket) stands at path, links followed: a write of a file there
// must be refused.
bool is_other_than_a_file(const std::string& path);

// Refuses (WalletError "refusing to replace PATH: it holds a private key")
// an existing regular file at path that holds a private or sealed key line:
// a file written in its place would lose the key. A missing file, and
// anything but a regular file, passes without being waited on.
void refuse_replacing_a_key(const std::string& path);

}  // namespace talvorn
