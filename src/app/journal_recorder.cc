/*
 * Turns the steps of a payment into journal entries and appends them to the journal that goes with
 * the wallet file. Entries go through _append, which answers with text: empty when the entry was
 * written, otherwise the reason it was not. record_submitting throws on such a reason, so its
 * caller must run it before sending; record and record_confirmed turn it into a warning and return
 * normally.
 */
#include "app/journal_recorder.h"

#include <ctime>

#include "app/journal_reader.h"
#include "common/errors.h"
#include "rpc/parse_kv.h"

namespace talvorn {
namespace {

// The transfer's fields are set after extra has been moved in, so on a shared key the transfer's
// value wins. Numbers become decimal text because the fields are strings.
JournalEntry entry_for(JournalEvent event, const TransactionFile& transfer, const std::string& file,
                       std::map<std::string, std::string> extra) {
  JournalEntry entry{rfc3339_utc(std::time(nullptr)), event, std::move(extra)};
  entry.fields["file"] = file;
  entry.fields["from"] = transfer.from;
  entry.fields["to"] = transfer.to;
  entry.fields["amount"] = std::to_string(transfer.amount);
  entry.fields["fee"] = std::to_string(transfer.fee);
  entry.fields["nonce"] = std::to_string(transfer.nonce);
  entry.fields["sign_hash"] = transfer.sign_hash;
  return entry;
}

}  // namespace

// where gets a path before the try block, so that a failure in journal_of still leaves one to
// name; the journal's own path then replaces it.
std::string JournalRecorder::_append(const JournalEntry& entry, std::string& where) const {
  where = journal_path_for(_state.store.path);
  try {
    const PaymentJournal journal = journal_of(_state.store);
    where = journal.path();
    journal.append(entry);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

void JournalRecorder::record(JournalEvent event, const TransactionFile& transfer, const std::string& file,
                             std::map<std::string, std::string> extra) {
  std::string where;
  const std::string failed = _append(entry_for(event, transfer, file, std::move(extra)), where);
  if (failed.empty()) return;
  _state.warn_about_journal("the payment journal " + where + " could not be written (" + failed + "): this payment's " +
                            std::string(journal_event_name(event)) + " event is not recorded there");
}

void JournalRecorder::record_acceptance(const TransactionFile& transfer, const std::string& file,
                                        const std::string& reply, const std::function<void()>& store) {
  const auto kv = parse_kv(reply);
  const auto txid = kv.find("txid");
  // Built before store runs, since both outcomes below record it. A reply without a txid gives an
  // empty one, and the event is still recorded.
  const std::map<std::string, std::string> said = {{"txid", txid == kv.end() ? "" : txid->second},
                                                   {"reply", journal_reply(reply)}};
  // store comes first because its outcome decides which event is written.
  try {
    store();
  } catch (const AcceptedButUnsaved&) {
    record(JournalEvent::UNSAVED, transfer, file, said);
    // record turns a failed append into a warning, so the exception from store still reaches the
    // caller.
    throw;
  }
  record(JournalEvent::ACCEPTED, transfer, file, said);
}

void JournalRecorder::record_submitting(const TransactionFile& transfer, const std::string& file,
                                        const std::string& txid) {
  std::string where;
  // Calls _append directly rather than record, since a failure here has to stop the caller.
  const std::string failed = _append(entry_for(JournalEvent::SUBMITTING, transfer, file, {{"txid", txid}}), where);
  // What the node accepts unrecorded could be paid again from a prepared
  // file or a retry: better not sent at all.
  if (failed.empty()) return;
  throw WalletError("the payment journal " + where + " could not be written (" + failed +
                    "): nothing was sent, since a payment the node accepted would go unrecorded");
}

void JournalRecorder::record_confirmed(const JournalEntry& merged, std::int64_t height) {
  // Starts from a copy of the merged fields, so this entry repeats what the earlier events held,
  // with a new time and the height set on top.
  JournalEntry entry{rfc3339_utc(std::time(nullptr)), JournalEvent::CONFIRMED, merged.fields};
  entry.fields["height"] = std::to_string(height);
  std::string where;
  if (const std::string failed = _append(entry, where); !failed.empty()) {
    _state.warn_about_journal("the payment journal " + where + " could not record the confirmation (" + failed + ")");
  }
}

}  // namespace talvorn
