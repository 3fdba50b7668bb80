#pragma once
// The payment journal's reader: what this wallet prepared, signed and paid,
// read back to show its history, to keep the nonces of unsettled payments
// free and to say what became of a payment the node refuses. The journal is
// the user's record; the wallet file and the chain are the truth.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/client_state.h"
#include "app/payments.h"
#include "storage/payment_journal.h"

namespace talvorn {

// The journal beside the wallet file (links followed).
PaymentJournal journal_of(const WalletStore& store);

// Which payments history shows.
enum class Direction { BOTH, SENT, RECEIVED };

class JournalReader {
 public:
  explicit JournalReader(ClientState& state) : _state(state) {}

  // As WalletClient::history.
  void history(std::optional<std::int64_t> limit, const std::function<void(std::string&& line)>& line,
               Direction direction = Direction::BOTH);
  // The journal's payment of txid, every event of it merged; nullopt when
  // the journal holds none or cannot be read.
  std::optional<Payment> payment_with_txid(const std::string& txid);
  // The nonce after the payments of address that the journal holds as
  // unsettled (see NonceHolders); a journal that cannot be read refuses
  // preparetx, which cannot tell then which nonces are free.
  std::optional<std::int64_t> nonce_after_journal(const std::string& address, std::int64_t wallet_next_nonce);
  // Why the node refused tx's nonce, as far as the journal and gettransfer
  // tell.
  std::string nonce_refusal(const TransactionFile& tx, const WalletRecord& wallet, const std::string& reply,
                            const std::string& path);

 private:
  // Scans the journal, with one warning for the lines it left out for their
  // nonce.
  void _scan_journal(const PaymentJournal& journal, JournalOrder order, const JournalVisit& visit);
  // The journal's payment of sign_hash; nullopt, with a warning, when the
  // journal cannot be read, or without one when it holds none.
  std::optional<Payment> _journal_payment(const std::string& sign_hash);
  // The node's gettransfer reply for txid when it is one of the three
  // answers, else nullopt (and the node is not asked again).
  std::optional<std::string> _chain_view(const std::string& txid);
  // The journal alone, each paid payment with gettransfer's view.
  void _journal_history(const std::string& address, std::optional<std::int64_t> limit,
                        const std::function<void(std::string&& line)>& line);

  ClientState& _state;
};

}  // namespace talvorn
