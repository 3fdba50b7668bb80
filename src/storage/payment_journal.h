#pragma once
// The payment journal: an append-only record, beside the wallet file, of
// what the wallet did with each payment (prepared, signed, accepted by the
// node, accepted but not stored, refused), so that a payment can be looked
// up afterwards and a prepared payment's nonce is not given out twice. It
// holds public data only: never a key, a passphrase or a phrase.
//
// The file takes the wallet's rules: created 0600, never through a link,
// refused when another user owns it or group or others may write it.

#include <string>
#include <vector>

#include "storage/journal_format.h"

namespace talvorn {

// The journal of the wallet file at wallet_target (links resolved):
// "<wallet_target>.journal".
std::string journal_path_for(const std::string& wallet_target);

class PaymentJournal {
 public:
  explicit PaymentJournal(std::string path) : _path(std::move(path)) {}
  const std::string& path() const { return _path; }

  // Appends the entry as one line and syncs it (and, for a new journal, its
  // directory) before returning; any failure throws (std::system_error or
  // WalletError), and then the entry may be missing but no earlier line is
  // changed. A torn last line left by a crash is ended first, so that it
  // stays one line that does not parse.
  void append(const JournalEntry& entry) const;

  // The entries, oldest first. A missing journal has none; lines that do not
  // parse (a torn one) are skipped. Throws for a journal that cannot be read
  // or that breaks the file rules above.
  std::vector<JournalEntry> read() const;

 private:
  std::string _path;
};

}  // namespace talvorn
