/*
 * Answers questions from the payment journal: which nonce comes next, whether a transaction is
 * already recorded, what history to show, and why a nonce was refused. Mostly, a scan feeds
 * entries to a fold object, which is asked for its result afterwards. A journal that cannot be
 * read stops the choice of a nonce, while the lookups by hash and by txid then report no payment.
 * Chain views come from the node through _chain_view, which shares a flag in _state: one unusable
 * answer ends such queries for later calls too.
 */
#include "app/journal_reader.h"

#include <algorithm>

#include "app/history_merge.h"
#include "common/errors.h"

namespace talvorn {

PaymentJournal journal_of(const WalletStore& store) { return PaymentJournal(journal_path_for(store.resolve())); }

void JournalReader::_scan_journal(const PaymentJournal& journal, JournalOrder order, const JournalVisit& visit) {
  const JournalScan scan = journal.scan(order, visit);
  // The count is complete only once the scan returns, so the warning comes after the entries have
  // been visited.
  if (scan.unusable_nonces == 0) return;
  _state.warn_once("the payment journal " + journal.path() + " holds " + std::to_string(scan.unusable_nonces) +
                   " line(s) with a nonce no transfer can use (the first: nonce=" + journal_value(scan.first_unusable) +
                   "): they were ignored");
}

std::optional<std::int64_t> JournalReader::nonce_after_journal(const std::string& address,
                                                               std::int64_t wallet_next_nonce) {
  NonceHolders holders(address, wallet_next_nonce);
  // Starts as the unresolved store's path, so the error below can name a journal even when opening
  // it throws.
  std::string where = journal_path_for(_state.store.path);
  try {
    const PaymentJournal journal = journal_of(_state.store);
    where = journal.path();
    _scan_journal(journal, JournalOrder::OLDEST_FIRST, [&](JournalEntry&& entry, std::uint64_t) {
      holders.add(entry);
      return true;
    });
  } catch (const std::exception& e) {
    // Falling back to wallet_next_nonce here could hand out a nonce that a prepared payment
    // already holds, so the failure is passed on instead.
    throw WalletError("the payment journal " + where + " could not be read (" + e.what() +
                      "), so the nonces that prepared payments hold are not known; nothing was prepared (pass "
                      "--nonce N to choose the nonce yourself)");
  }
  return holders.after();
}

// Visits the whole journal, as later entries may add to the payment with this hash. Nullopt means
// either that none was found or that the journal could not be read; the second case also leaves a
// warning.
std::optional<Payment> JournalReader::_journal_payment(const std::string& sign_hash) {
  PaymentWithHash found(sign_hash);
  std::string where = journal_path_for(_state.store.path);
  try {
    const PaymentJournal journal = journal_of(_state.store);
    where = journal.path();
    _scan_journal(journal, JournalOrder::OLDEST_FIRST, [&](JournalEntry&& entry, std::uint64_t) {
      found.add(entry);
      return true;
    });
  } catch (const std::exception& e) {
    _state.warn_about_journal("the payment journal " + where + " could not be read (" + e.what() +
                              "): it was not searched for an earlier acceptance of this transaction");
    return std::nullopt;
  }
  if (found.payment() == nullptr) return std::nullopt;
  return *found.payment();
}

// Nullopt means that there is no answer, which callers keep apart from "unknown", the node's own
// statement that it does not hold the transfer.
std::optional<std::string> JournalReader::_chain_view(const std::string& txid) {
  // A txid goes on the line as one word of hex, as the node gave it.
  const bool hex =
      !txid.empty() && txid.size() <= 128 && txid.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  // A txid that is not hex, such as the "-" of a payment without one, returns here without a call
  // and leaves the flag as it was.
  if (!_state.node_knows_transfers || !hex) return std::nullopt;
  try {
    const std::string reply = _state.rpc.call("gettransfer " + txid);
    if (reply == "pending" || reply == "unknown") return reply;
    // "confirmed height=H", H a number; anything else is no answer.
    constexpr std::string_view CONFIRMED = "confirmed height=";
    // The clamp keeps substr from throwing on a reply shorter than the prefix: "busy" gives an
    // empty height, which the next test rejects. "confirmed height=120" gives "120".
    const std::string_view height = std::string_view(reply).substr(std::min(reply.size(), CONFIRMED.size()));
    if (reply.starts_with(CONFIRMED) && !height.empty() && height.size() <= 18 &&
        height.find_first_not_of("0123456789") == std::string_view::npos) {
      return reply;
    }
  } catch (const Error&) {
  }
  // Reached by a failed call and by an unrecognised reply alike. Clearing the flag spares a long
  // history from repeating a fruitless request for each payment.
  _state.node_knows_transfers = false;
  return std::nullopt;
}

// Works in two passes: the newest entry with this txid and a sign_hash supplies the hash, then
// _journal_payment gathers the payment under that hash. An entry with the txid but no sign_hash is
// passed over.
std::optional<Payment> JournalReader::payment_with_txid(const std::string& txid) {
  std::optional<std::string> sign_hash;
  try {
    journal_of(_state.store).scan(JournalOrder::NEWEST_FIRST, [&](JournalEntry&& entry, std::uint64_t) {
      if (entry.field("txid") == txid && entry.field("sign_hash") != "-") sign_hash = entry.field("sign_hash");
      // Returning false ends the scan as soon as a hash is found.
      return !sign_hash;
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return sign_hash ? _journal_payment(*sign_hash) : std::nullopt;
}

void JournalReader::history(std::optional<std::int64_t> limit, const std::function<void(std::string&& line)>& line,
                            Direction direction) {
  // Only this key's payments: a wallet made anew at the path has a journal
  // of its own, and a line of another from is not this wallet's doing.
  const std::string address = _state.store.load_public().address;
  std::optional<std::vector<ListedTransfer>> listing = list_transfers(_state.rpc, address);
  if (!listing) {
    _state.warn_once(
        "received payments are not shown: they need a node that lists transfers (listtransfers), and this one "
        "does not");
    // When only received transfers were asked for, the journal has nothing to offer and the
    // warning stands alone.
    if (direction != Direction::RECEIVED) _journal_history(address, limit, line);
    return;
  }
  HistoryMerge merge(address, std::move(*listing));
  // Read to the end even under a small limit: the merge needs the journal's txids to tell which
  // listed transfers are already covered. The limit is applied in finish.
  _scan_journal(journal_of(_state.store), JournalOrder::NEWEST_FIRST,
                [&](JournalEntry&& entry, std::uint64_t position) {
                  merge.add(std::move(entry), position);
                  return true;
                });
  merge.finish(direction, limit, line);
}

void JournalReader::_journal_history(const std::string& address, std::optional<std::int64_t> limit,
                                     const std::function<void(std::string&& line)>& line) {
  std::int64_t shown = 0;
  NewestPayments payments(address, [&](Payment&& payment) {
    // Repeats the scan's own limit test, because finish runs after the scan has stopped and a
    // payment handed over then must not be printed. It also keeps a limit of 0 empty.
    if (limit && shown >= *limit) return;
    ++shown;
    std::optional<std::string> view;
    if (is_paid(payment.state) || payment.state == JournalEvent::SUBMITTING) {
      // Asked after the limit test, so no node call is spent on a payment that will not be shown.
      view = _chain_view(payment.merged.field("txid"));
    }
    // A submission whose answer never reached the journal is settled by
    // the chain when it holds the transfer.
    const bool held = payment.state == JournalEvent::SUBMITTING && view && *view != "unknown";
    std::string text = held ? payment_line(payment, "accepted") : payment_line(payment);
    if (view) text += " chain=" + *view;
    line(std::move(text));
  });
  _scan_journal(journal_of(_state.store), JournalOrder::NEWEST_FIRST,
                [&](JournalEntry&& entry, std::uint64_t position) {
                  payments.add(std::move(entry), position);
                  return !limit || shown < *limit;
                });
  payments.finish();
}

// Goes from the strongest evidence to the weakest: the journal's acceptance, the chain's view, the
// wallet's next nonce, and last a general warning. The order matters, since advice to prepare
// again must not reach someone whose payment is already known to have gone through.
std::string JournalReader::nonce_refusal(const TransactionFile& tx, const WalletRecord& wallet,
                                         const std::string& reply, const std::string& path) {
  const std::string head = "the node refused nonce " + std::to_string(tx.nonce) + " (" + reply + "): ";
  const std::optional<Payment> known = _journal_payment(tx.sign_hash);
  std::string txid = known ? known->merged.field("txid") : "-";
  if (known && is_paid(known->state)) {
    return head + "already paid, txid " + txid + " (the node accepted this very transaction on " + known->time +
           "); do not send " + path + " again";
  }
  // With no journaled payment txid is "-", so view is empty and the checks below decide.
  const std::optional<std::string> view = _chain_view(txid);
  if (view && *view != "unknown") {
    return head + "already paid, txid " + txid + " (the chain holds it: " + *view + "); do not send " + path + " again";
  }
  // With a next nonce of 7, a file holding nonce 9 is told to wait for the earlier ones; nonce 7
  // or lower goes on to the next test.
  if (tx.nonce > wallet.next_nonce) {
    return head + "its nonce is ahead of the wallet's next nonce " + std::to_string(wallet.next_nonce) +
           ": submit the payments prepared before it first, then this one";
  }
  // Any other view has returned above, so here it can only be "unknown".
  if (view) {
    return head + "another transaction took nonce " + std::to_string(tx.nonce) +
           " and the node does not know this one: prepare the payment again with preparetx and sign it anew";
  }
  // Neither journal nor node could settle the matter, so the text covers both cases, already paid
  // and never accepted.
  return head +
         "a signed transaction is bound to its nonce and is accepted once only; if this file was "
         "submitted before, it has been paid and must not be sent again; otherwise prepare the "
         "transaction again with preparetx and sign it anew";
}

}  // namespace talvorn
