/*
 * Folds journal entries into one record per transaction, so that the other functions here work on
 * payments and not on raw events. payments_of builds the list; the lookup, the nonce calculation
 * and the printed line read what it merged. Entries are taken in journal order: a higher index
 * counts as newer.
 */
#include "app/payments.h"

#include <algorithm>

namespace talvorn {

std::vector<Payment> payments_of(const std::vector<JournalEntry>& entries) {
  std::vector<Payment> payments;
  std::vector<std::size_t> latest;  // per payment, the entry that set its state
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const JournalEntry& entry = entries[index];
    const std::string& hash = entry.field("sign_hash");
    // A sign_hash of "-" stands for none, so such an entry matches no earlier payment, not even
    // another one with "-".
    auto it = hash == "-" ? payments.end() : std::find_if(payments.begin(), payments.end(), [&](const Payment& p) {
      return p.merged.field("sign_hash") == hash;
    });
    if (it == payments.end()) {
      payments.emplace_back();
      latest.push_back(index);
      // Taken after emplace_back, which may move the vector's storage and invalidate older
      // iterators.
      it = payments.end() - 1;
    }
    Payment& payment = *it;
    // A transfer the node accepted stays paid: a replay of its file that the
    // node refuses, or a copy signed again, does not undo that.
    const bool paid = payment.state == JournalEvent::ACCEPTED || payment.state == JournalEvent::UNSAVED;
    // PREPARED, ACCEPTED, REFUSED ends as ACCEPTED with the acceptance's time and place in the
    // order; a refusal followed by an acceptance becomes ACCEPTED.
    if (!paid || entry.event == JournalEvent::ACCEPTED || entry.event == JournalEvent::UNSAVED) {
      payment.state = entry.event;
      payment.time = entry.time;
      payment.merged.event = entry.event;
      payment.merged.time = entry.time;
      latest[static_cast<std::size_t>(it - payments.begin())] = index;
    }
    for (const auto& [key, value] : entry.fields) {
      // The file a payment was prepared as names it best: a signed copy or
      // a submission keeps the first.
      if (key == "file" && payment.merged.fields.count(key) != 0) continue;
      // Fields merge even when the state is kept, so an entry that changes no state can still
      // replace a value.
      payment.merged.fields[key] = value;
    }
  }
  std::vector<std::size_t> order(payments.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Each entry belongs to one payment, so no two indexes in latest are equal and the order is
  // fully determined.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return latest[a] > latest[b]; });
  std::vector<Payment> newest_first;
  newest_first.reserve(order.size());
  for (std::size_t i : order) newest_first.push_back(std::move(payments[i]));
  return newest_first;
}

const Payment* payment_with_hash(const std::vector<Payment>& payments, const std::string& sign_hash) {
  for (const Payment& payment : payments) {
    if (payment.merged.field("sign_hash") == sign_hash) return &payment;
  }
  return nullptr;
}

std::optional<std::int64_t> nonce_after_journal(const std::vector<Payment>& payments, const std::string& from,
                                                std::int64_t wallet_next_nonce) {
  std::optional<std::int64_t> after;
  for (const Payment& payment : payments) {
    if (payment.state == JournalEvent::REFUSED || payment.merged.field("from") != from) continue;
    const std::optional<std::int64_t> nonce = payment.merged.integer("nonce");
    // Nonces below wallet_next_nonce are already counted by the wallet, and INT64_MAX has no
    // successor to return. With wallet_next_nonce 5 and nonces 4, 5 and 7 the result is 8: the gap
    // at 6 is not filled.
    if (!nonce || *nonce < wallet_next_nonce || *nonce == INT64_MAX) continue;
    if (!after || *nonce + 1 > *after) after = *nonce + 1;
  }
  return after;
}

std::string payment_line(const Payment& payment) {
  const JournalEntry& p = payment.merged;
  std::string line = payment.time + " " + std::string(journal_event_name(payment.state));
  for (const char* key : {"nonce", "amount", "fee", "to", "txid", "file"}) {
    // A key that no event gave is printed too, from an empty value, so the six keys keep their
    // places in each line.
    const auto value = p.fields.find(key);
    line += " " + std::string(key) + "=" + journal_value(value == p.fields.end() ? "" : value->second);
  }
  if (payment.state == JournalEvent::REFUSED) line += " reply=" + journal_value(p.field("reply"));
  return line;
}

}  // namespace talvorn
