// The payment journal as the wallet client keeps it: each event recorded
// once it has happened, and read back to say what became of a payment.
// Recording never decides a command: the journal is the user's record, the
// wallet file and the chain are the truth.

#include <algorithm>
#include <ctime>

#include "app/wallet_client.h"
#include "common/errors.h"
#include "rpc/parse_kv.h"

namespace talvorn {

// One line however many events a run fails to record: the journal is a
// record beside the command, not its result.
void WalletClient::_warn_about_journal(const std::string& warning) {
  // Reading and writing share this one flag, so the first failure is the one reported: after a
  // failed read, a failed append in the same run adds no second line.
  if (_journal_warned) return;
  _journal_warned = true;
  _warnings.push_back(warning);
}

PaymentJournal WalletClient::_journal() const { return PaymentJournal(journal_path_for(_store.resolve())); }

void WalletClient::_record(JournalEvent event, const TransactionFile& transfer, const std::string& file,
                           std::map<std::string, std::string> extra) {
  // The common fields are assigned after extra has been moved in, so they win over an entry of the
  // same name in it. The sign_hash is what _nonce_refusal later uses to find the payment again.
  JournalEntry entry{rfc3339_utc(std::time(nullptr)), event, std::move(extra)};
  entry.fields["file"] = file;
  entry.fields["from"] = transfer.from;
  entry.fields["to"] = transfer.to;
  entry.fields["amount"] = std::to_string(transfer.amount);
  entry.fields["fee"] = std::to_string(transfer.fee);
  entry.fields["nonce"] = std::to_string(transfer.nonce);
  entry.fields["sign_hash"] = transfer.sign_hash;
  // Set before the try so that the warning can name a path even when _journal() itself throws;
  // once the journal is open, its own path replaces this one.
  std::string where = journal_path_for(_store.path);
  try {
    const PaymentJournal journal = _journal();
    where = journal.path();
    journal.append(entry);
  } catch (const std::exception& e) {
    _warn_about_journal("the payment journal " + where + " could not be written (" + e.what() + "): this payment's " +
                        std::string(journal_event_name(event)) + " event is not recorded there");
  }
}

void WalletClient::_record_acceptance(const TransactionFile& transfer, const std::string& file,
                                      const std::string& reply, const std::function<void()>& store) {
  const auto kv = parse_kv(reply);
  const auto txid = kv.find("txid");
  const std::map<std::string, std::string> said = {{"txid", txid == kv.end() ? "" : txid->second},
                                                   {"reply", journal_reply(reply)}};
  // The wallet is stored first because the outcome decides which event is true: ACCEPTED, or
  // UNSAVED when the node took the payment but the nonce could not be saved. _record turns its own
  // failures into a warning, so the rethrown exception still reaches the caller.
  try {
    store();
  } catch (const AcceptedButUnsaved&) {
    _record(JournalEvent::UNSAVED, transfer, file, said);
    throw;
  }
  _record(JournalEvent::ACCEPTED, transfer, file, said);
}

// An unreadable journal counts as an empty one: preparetx then starts from the nonce it already
// had, and _nonce_refusal falls back on what the node can tell.
std::vector<Payment> WalletClient::_journal_payments() {
  std::string where = journal_path_for(_store.path);
  try {
    const PaymentJournal journal = _journal();
    where = journal.path();
    return payments_of(journal.read());
  } catch (const std::exception& e) {
    _warn_about_journal("the payment journal " + where + " could not be read (" + e.what() +
                        "): prepared payments not yet paid were not looked at");
    return {};
  }
}

// An empty result means that no usable answer was had, which callers must keep apart from the
// node's answer "unknown".
std::optional<std::string> WalletClient::_chain_view(const std::string& txid) {
  // A txid goes on the line as one word of hex, as the node gave it.
  const bool hex =
      !txid.empty() && txid.size() <= 128 && txid.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!_node_knows_transfers || !hex) return std::nullopt;
  try {
    const std::string reply = _rpc.call("gettransfer " + txid);
    if (reply == "pending" || reply == "unknown") return reply;
    // "confirmed height=H", H a number; anything else is no answer.
    constexpr std::string_view CONFIRMED = "confirmed height=";
    // The prefix is 17 characters long, and substr throws when its start lies past the end, hence
    // the min: "error" starts at 5 and leaves nothing, "confirmed height=42" leaves "42". At most
    // 18 digits are accepted, which always fit in 64 bits.
    const std::string_view height = std::string_view(reply).substr(std::min(reply.size(), CONFIRMED.size()));
    if (reply.starts_with(CONFIRMED) && !height.empty() && height.size() <= 18 &&
        height.find_first_not_of("0123456789") == std::string_view::npos) {
      return reply;
    }
  } catch (const WalletError&) {
  } catch (const std::system_error&) {
  } catch (const ValueError&) {
  }
  // Reached by an unusable reply and by a caught failure alike. From then on this client asks no
  // more, so a long history costs at most one failed call.
  _node_knows_transfers = false;
  return std::nullopt;
}

std::vector<std::string> WalletClient::history(std::optional<std::int64_t> limit) {
  // A journal without its wallet file can still be listed; the command fails here only when both
  // are absent.
  if (!_store.exists() && !WalletStore::exists_at(_journal().path())) {
    throw WalletError("wallet file not found: " + _store.path);
  }
  // The journal is the result here, so a failed read ends the command instead of becoming a
  // warning as in _journal_payments.
  const std::vector<Payment> payments = payments_of(_journal().read());
  std::vector<std::string> lines;
  for (const Payment& payment : payments) {
    // Checked before the chain is asked, so payments beyond the limit cost no call to the node.
    if (limit && static_cast<std::int64_t>(lines.size()) >= *limit) break;
    std::string line = payment_line(payment);
    if (payment.state == JournalEvent::ACCEPTED || payment.state == JournalEvent::UNSAVED) {
      if (const std::optional<std::string> view = _chain_view(payment.merged.field("txid"))) {
        // A confirmed answer brings two words, as in "chain=confirmed height=42", and the JSON
        // output reads them as two fields, with height as a number.
        line += " chain=" + *view;
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The order of the checks matters: proof of payment from the journal or the chain comes first, so
// that nobody is told to prepare again what has already been paid.
std::string WalletClient::_nonce_refusal(const TransactionFile& tx, const WalletRecord& wallet,
                                         const std::string& reply, const std::string& path) {
  const std::string head = "the node refused nonce " + std::to_string(tx.nonce) + " (" + reply + "): ";
  const std::vector<Payment> payments = _journal_payments();
  const Payment* known = payment_with_hash(payments, tx.sign_hash);
  // The "-" is not hex, so _chain_view returns without a call. A payment only prepared can have a
  // txid too, since preparetx records the one the node built.
  std::string txid = known != nullptr ? known->merged.field("txid") : "-";
  if (known != nullptr && (known->state == JournalEvent::ACCEPTED || known->state == JournalEvent::UNSAVED)) {
    return head + "already paid, txid " + txid + " (the node accepted this very transaction on " + known->time +
           "); do not send " + path + " again";
  }
  const std::optional<std::string> view = _chain_view(txid);
  // "pending" counts as paid as well: the node already holds the transaction.
  if (view && *view != "unknown") {
    return head + "already paid, txid " + txid + " (the chain holds it: " + *view + "); do not send " + path + " again";
  }
  if (tx.nonce > wallet.next_nonce) {
    return head + "its nonce is ahead of the wallet's next nonce " + std::to_string(wallet.next_nonce) +
           ": submit the payments prepared before it first, then this one";
  }
  // Only "unknown" is left as an answer at this point, and the nonce is not ahead of the wallet's.
  if (view) {
    return head + "another transaction took nonce " + std::to_string(tx.nonce) +
           " and the node does not know this one: prepare the payment again with preparetx and sign it anew";
  }
  // Without an answer from the node it stays open whether this file was paid, so the text gives
  // advice for both cases.
  return head +
         "a signed transaction is bound to its nonce and is accepted once only; if this file was "
         "submitted before, it has been paid and must not be sent again; otherwise prepare the "
         "transaction again with preparetx and sign it anew";
}

}  // namespace talvorn
