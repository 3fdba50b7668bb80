#pragma once
// The payment journal: an append-only record, beside the wallet file, of
// what the wallet did with each payment (prepared, signed, accepted by the
// node, accepted but not stored, refused), so that a payment can be looked
// up afterwards and a prepared payment's nonce is not given out twice. It
// holds public data only: never a key, a passphrase or a phrase.
//
// The file takes the wallet's rules: created 0600, never through a link,
// refused when another user owns it or group or others may write it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/constants.h"
#include "storage/journal_format.h"

namespace talvorn {

// The journal of the wallet file at wallet_target (links resolved):
// "<wallet_target>.journal".
std::string journal_path_for(const std::string& wallet_target);

// Which end of the journal a scan starts from.
enum class JournalOrder { OLDEST_FIRST, NEWEST_FIRST };

// Given each entry with its position (the offset of its line: a later line
// has a greater one); returns false to end the scan there.
using JournalVisit = std::function<bool(JournalEntry&& entry, std::uint64_t position)>;

// What a scan left out besides lines that do not parse: lines whose nonce
// no transfer can use (not a number from 1 to MAX_JOURNAL_NONCE), so that
// an edited or damaged line cannot send the next nonce past what the
// wallet can pay.
struct JournalScan {
  std::uint64_t unusable_nonces = 0;
  std::string first_unusable;  // the first such nonce, as the line has it
};

// The greatest nonce a journal line may hold: the next payment starts after
// it and needs room for its SEND_ATTEMPTS attempts and their successor.
inline constexpr std::int64_t MAX_JOURNAL_NONCE = INT64_MAX - SEND_ATTEMPTS - 1;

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

  // Visits the entries from the end that order names, reading the file a
  // piece at a time: memory stays the size of a piece whatever the
  // journal's size, and a scan from the newest end that stops early reads
  // no more than it needs. A missing journal has no entries. A line ends in
  // LF or CR LF; lines that do not parse (a torn last one, one longer than
  // any entry) and lines whose nonce no transfer can use are skipped, the
  // latter counted in the result. Throws for a journal that cannot be read
  // or that breaks the file rules above; there is no size limit.
  JournalScan scan(JournalOrder order, const JournalVisit& visit) const;
  // Every entry, oldest first, as scan gives them.
  std::vector<JournalEntry> read() const;

  // Under the wallet's writer lock, before another wallet takes the place
  // of the one this journal belongs to, which is kept at kept_wallet: makes
  // this journal the kept copy's as well ("<kept_wallet>.journal"), a hard
  // link where the file system allows one, else a synced copy; when that
  // name is taken already, its lines come first. Durable (its directory
  // synced) before it returns; any failure throws, and the caller must not
  // replace the wallet then. Returns false when there is no journal (or
  // something else than a regular file stands at its name).
  bool share_with(const std::string& kept_wallet) const;
  // After the new wallet is saved: removes this name, which share_with gave
  // to the kept copy. Best effort: a name left behind holds only another
  // key's payments, which history does not show for the new one.
  void release() const;
  // After a failed replacement whose kept wallet is gone again: removes the
  // kept name when it is a link to this very journal, which loses nothing;
  // a copy (where there are no hard links) stays, public data only.
  void unshare_with(const std::string& kept_wallet) const;

 private:
  std::string _path;
};

}  // namespace talvorn
