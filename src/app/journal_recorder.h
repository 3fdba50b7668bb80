#pragma once
// The payment journal's recorder: each event of a payment appended once it
// has happened, beside the wallet file. Recording is best effort: a journal
// that cannot be written costs a warning, never the command; only a
// submission that could not be recorded is not sent.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/client_state.h"
#include "storage/payment_journal.h"

namespace talvorn {

class JournalRecorder {
 public:
  explicit JournalRecorder(ClientState& state) : _state(state) {}

  // Appends an event for transfer (file "-" when there is none); a failure
  // becomes one warning.
  void record(JournalEvent event, const TransactionFile& transfer, const std::string& file,
              std::map<std::string, std::string> extra = {});
  // Runs store (which stores the next nonce) after the node accepted
  // transfer with reply, and records the acceptance: "unsaved" when store
  // throws AcceptedButUnsaved, which goes on.
  void record_acceptance(const TransactionFile& transfer, const std::string& file, const std::string& reply,
                         const std::function<void()>& store);
  // Before transfer goes to the node: a "submitting" event on disk, or a
  // WalletError that says nothing was sent.
  void record_submitting(const TransactionFile& transfer, const std::string& file, const std::string& txid);
  // A "confirmed" event for the payment whose events merged together, at
  // the block height; a failure becomes one warning.
  void record_confirmed(const JournalEntry& merged, std::int64_t height);

 private:
  // Appends entry to the journal; what failed ("" when it is on disk), and
  // in where the journal's path.
  std::string _append(const JournalEntry& entry, std::string& where) const;

  ClientState& _state;
};

}  // namespace talvorn
