#pragma once
// Payments as the journal tells them: the events of one transaction (the
// same sign_hash) taken together, its state the latest of them, except that
// a payment once paid stays paid.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/journal_format.h"

namespace talvorn {

struct Payment {
  // SUBMITTING when the node's answer never reached the journal; EARLY
  // reads as SIGNED (the payment waits, signed, for its turn).
  JournalEvent state = JournalEvent::PREPARED;
  // The time of the event that set the state, and every field any event
  // gave, later ones winning (the txid of the acceptance), except the file:
  // the first event's (the file first prepared).
  std::string time;
  JournalEntry merged;
};

// Whether the node took the payment: accepted, accepted and not stored, or
// seen confirmed by a wait.
bool is_paid(JournalEvent state);

// A payment's state from its events, fed oldest first: the latest event's,
// except that a payment once paid stays paid, and that a refusal of its
// nonce after a submission whose answer never came says nothing (that
// submission may have taken the nonce): the payment stays unknown.
class PaymentState {
 public:
  // True when entry set the state (and so the payment's time).
  bool add(const JournalEntry& entry);
  JournalEvent state() const;

 private:
  JournalEvent _state = JournalEvent::PREPARED;
  JournalEvent _last = JournalEvent::PREPARED;
  bool _any = false;
  bool _nonce_refused = false;  // the state is a refusal of the nonce
  bool _unanswered = false;     // a submission had no answer before the next
};

// Folds a journal's entries, fed newest first, into its payments, and hands
// each on as soon as no earlier entry can change it or put another payment
// ahead of it, newest (by the event that set its state) first. Reading back
// from the end, a payment is whole at the event that began it: "prepared",
// or a send's "submitting" (one without a file); an earlier entry of the
// same sign_hash begins an earlier payment. Memory holds the payments not
// yet whole or not yet handed on, not the journal.
class NewestPayments {
 public:
  using Emit = std::function<void(Payment&&)>;
  // Only the payments from this address; "" for all.
  NewestPayments(std::string from, Emit emit) : _from(std::move(from)), _emit(std::move(emit)) {}
  // The entry at position (a later entry has a greater one).
  void add(JournalEntry&& entry, std::uint64_t position);
  // At the journal's start: the payments still held, in order.
  void finish();

 private:
  struct Held {
    Payment payment;
    std::uint64_t at = 0;                         // the position of the entry that set its state
    JournalEvent later = JournalEvent::PREPARED;  // the event seen just before, later in time
    bool nonce_refused = false;                   // the state is a refusal of the nonce
  };
  void _begun(const std::string& sign_hash);
  void _hand_on();

  std::string _from;
  Emit _emit;
  std::unordered_map<std::string, Held> _open;  // by sign_hash: not yet whole
  std::multiset<std::uint64_t> _open_at;
  std::vector<Held> _whole;  // a heap, greatest position first
};

// One payment per sign_hash (an event without one is a payment of its own),
// newest first, as NewestPayments gives them.
std::vector<Payment> payments_of(const std::vector<JournalEntry>& entries);

// The payment of sign_hash, every event of it taken together, fed oldest
// first: what the journal knows of one transaction.
class PaymentWithHash {
 public:
  explicit PaymentWithHash(std::string sign_hash) : _sign_hash(std::move(sign_hash)) {}
  void add(const JournalEntry& entry);
  // nullptr when no entry had the sign_hash.
  const Payment* payment() const { return _found ? &_payment : nullptr; }

 private:
  std::string _sign_hash;
  Payment _payment;
  PaymentState _state;
  bool _found = false;
};

// The nonce after every nonce of from that the journal holds as taken and
// the wallet's next_nonce does not yet count: a payment not refused (prepared,
// signed, submitted without an answer, or accepted). Entries are fed oldest
// first; only payments at or after the wallet's next nonce are held, so
// memory is the payments not yet settled.
class NonceHolders {
 public:
  NonceHolders(std::string from, std::int64_t wallet_next_nonce)
      : _from(std::move(from)), _wallet_next_nonce(wallet_next_nonce) {}
  void add(const JournalEntry& entry);
  // nullopt when no payment holds a nonce.
  std::optional<std::int64_t> after() const;

 private:
  struct Held {
    std::int64_t nonce = 0;
    PaymentState state;
  };
  std::string _from;
  std::int64_t _wallet_next_nonce;
  std::unordered_map<std::string, Held> _held;  // by sign_hash
  std::optional<std::int64_t> _after_unhashed;  // entries without a sign_hash
};

// NonceHolders over payments already folded.
std::optional<std::int64_t> nonce_after_journal(const std::vector<Payment>& payments, const std::string& from,
                                                std::int64_t wallet_next_nonce);

// "TIME STATE nonce=N amount=A fee=F to=ADDR txid=X file=F" (a refused
// payment adds the node's reply), every value printable as the journal
// keeps it; the state of a payment submitted without an answer is
// "unknown", or state when given.
std::string payment_line(const Payment& payment, std::optional<std::string_view> state = std::nullopt);

}  // namespace talvorn
