#pragma once
// Payments as the journal tells them: the events of one transaction (the
// same sign_hash) taken together, its state the latest of them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/journal_format.h"

namespace talvorn {

struct Payment {
  JournalEvent state = JournalEvent::PREPARED;
  // The latest event's time, and every field any event gave, later ones
  // winning (the txid of the acceptance, the file first prepared).
  std::string time;
  JournalEntry merged;
};

// One payment per sign_hash (an event without one is a payment of its own),
// newest (by its latest event) first.
std::vector<Payment> payments_of(const std::vector<JournalEntry>& entries);

// The payment of sign_hash, or nullptr.
const Payment* payment_with_hash(const std::vector<Payment>& payments, const std::string& sign_hash);

// The nonce after every nonce of from that the journal holds as taken and
// the wallet's next_nonce does not yet count: prepared or signed and not yet
// settled, or accepted. nullopt when there is none.
std::optional<std::int64_t> nonce_after_journal(const std::vector<Payment>& payments, const std::string& from,
                                                std::int64_t wallet_next_nonce);

// "TIME STATE nonce=N amount=A fee=F to=ADDR txid=X file=F" (a refused
// payment adds the node's reply), every value printable as the journal
// keeps it.
std::string payment_line(const Payment& payment);

}  // namespace talvorn
