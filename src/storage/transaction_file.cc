/*
 * Moves transaction files between disk and their parsed form. Reading and parsing are separate
 * steps: the first judges the opened descriptor and bounds the size, the second adds the path to
 * format errors. Writing checks the target, formats the transaction, and has the replacement step
 * verify what was written by parsing it again.
 */
#include "storage/transaction_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "common/errors.h"
#include "common/fd.h"
#include "common/read_file.h"
#include "storage/atomic_file.h"
#include "storage/wallet_store.h"

namespace talvorn {

SecretString read_transaction_text(const std::string& path) {
  // The file comes from the networked machine, and anyone who may write its
  // directory can put a FIFO there, or rename one over it between a check
  // and the open: what the open descriptor is decides.
  const Fd fd = open_without_waiting(path);
  if (!fd.valid()) {
    // Copied at once, because later calls may change errno.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) throw WalletError("transaction file not found: " + path);
    if (error == ENXIO) throw WalletError("transaction file " + path + " is not a regular file");
    throw_os_error(error, "open " + path);
  }
  if (!S_ISREG(stat_of(fd.get(), path).st_mode)) {
    throw WalletError("transaction file " + path + " is not a regular file");
  }
  // The extra byte lets parse_transaction see that a file is over the limit, instead of parsing a
  // cut-off one.
  return read_at_most(fd.get(), MAX_TRANSACTION_FILE_BYTES + 1, path);
}

TransactionFile parse_transaction_file(const std::string& path, std::string_view text) {
  try {
    return parse_transaction(text);
  } catch (const WalletError& e) {
    throw WalletError("transaction file " + path + ": " + e.what());
  }
}

void check_transaction_output(const std::string& path, bool force) {
  if (is_other_than_a_file(path)) throw WalletError("transaction file " + path + " is not a regular file");
  // lstat does not follow links, so a link whose target is missing still counts as an existing
  // path here.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw_os_error(errno, "stat " + path);
  }
  if (!force) throw WalletError("transaction file exists: " + path + " (pass --force to overwrite)");
  // Reached only for an existing path with force given.
  refuse_replacing_a_key(path);
}

std::string write_transaction_file(const std::string& path, const TransactionFile& tx, bool force) {
  check_transaction_output(path, force);
  const std::string text = format_transaction(tx);
  const ReplaceOutcome outcome = replace_file(
      path, text,
      [&](std::string_view written) {
        // Equal bytes alone would not show that the text can be read back; parsing it also catches
        // a tx whose fields the parser refuses.
        if (written != text || parse_transaction_file(path, written) != tx) {
          throw WalletError("transaction file read back does not match what was written: " + path);
        }
      },
      force);
  if (outcome.durability_problem.empty()) return "";
  // Returned rather than thrown, since the new file is already in place.
  return "the new transaction file " + path + " is in place, but it may not survive a power loss (" +
         outcome.durability_problem + ")";
}

}  // namespace talvorn
