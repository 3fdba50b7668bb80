#include "app/payments.h"

#include <algorithm>

#include "rpc/node_reply.h"

namespace talvorn {
namespace {

// The state an event gives a payment: a submission that came early waits,
// signed, for its turn.
JournalEvent state_of(JournalEvent event) { return event == JournalEvent::EARLY ? JournalEvent::SIGNED : event; }

// An event that begins a payment when the journal is read back from its
// end: a preparation, or a send's submission (a send has no file).
bool begins_payment(const JournalEntry& entry) {
  return entry.event == JournalEvent::PREPARED ||
         (entry.event == JournalEvent::SUBMITTING && entry.field("file") == "-");
}

// A transfer the node accepted stays paid: a replay of its file that the
// node refuses, or a copy signed again, does not undo that.
bool sets_state(JournalEvent current, JournalEvent event) { return !is_paid(current) || is_paid(event); }

bool later_first(const auto& a, const auto& b) { return a.at < b.at; }

bool is_nonce_refusal(const JournalEntry& entry) {
  return entry.event == JournalEvent::REFUSED && is_nonce_error(entry.field("reply"));
}

}  // namespace

// A confirmed payment was accepted first.
bool is_paid(JournalEvent state) {
  return state == JournalEvent::ACCEPTED || state == JournalEvent::UNSAVED || state == JournalEvent::CONFIRMED;
}

bool PaymentState::add(const JournalEntry& entry) {
  if (_any && _last == JournalEvent::SUBMITTING && entry.event == JournalEvent::SUBMITTING) _unanswered = true;
  const bool sets = !_any || sets_state(_state, entry.event);
  if (sets) {
    _state = state_of(entry.event);
    _nonce_refused = is_nonce_refusal(entry);
  }
  _last = entry.event;
  _any = true;
  return sets;
}

JournalEvent PaymentState::state() const { return _nonce_refused && _unanswered ? JournalEvent::SUBMITTING : _state; }

void NewestPayments::add(JournalEntry&& entry, std::uint64_t position) {
  if (!_from.empty() && entry.field("from") != _from) return;
  const std::string hash = entry.field("sign_hash");
  if (hash == "-") {
    Payment alone{state_of(entry.event), entry.time, std::move(entry)};
    _whole.push_back({std::move(alone), position});
    std::push_heap(_whole.begin(), _whole.end(), [](const Held& a, const Held& b) { return later_first(a, b); });
    _hand_on();
    return;
  }
  auto [it, fresh] = _open.try_emplace(hash);
  Held& held = it->second;
  if (fresh) {
    // Newest first: the first entry seen is the payment's latest.
    held.payment.state = state_of(entry.event);
    held.payment.time = entry.time;
    held.payment.merged.event = held.payment.state;
    held.payment.merged.time = entry.time;
    held.nonce_refused = is_nonce_refusal(entry);
    held.at = position;
    _open_at.insert(position);
  } else if (!is_paid(held.payment.state) && is_paid(entry.event)) {
    // An earlier acceptance outweighs the refusals after it.
    held.payment.state = entry.event;
    held.payment.time = entry.time;
    held.payment.merged.event = entry.event;
    held.payment.merged.time = entry.time;
    held.nonce_refused = false;
    _open_at.erase(_open_at.find(held.at));
    held.at = position;
    _open_at.insert(position);
  } else if (entry.event == JournalEvent::SUBMITTING && held.later == JournalEvent::SUBMITTING && held.nonce_refused) {
    // A submission without an answer may have taken the nonce that a
    // later one was refused: unknown, until the chain says.
    held.payment.state = JournalEvent::SUBMITTING;
    held.payment.merged.event = JournalEvent::SUBMITTING;
    held.nonce_refused = false;
  }
  held.later = entry.event;
  const bool begins = begins_payment(entry);
  for (auto& [key, value] : entry.fields) {
    // Later values were seen first and win; the file is the earliest's.
    if (key == "file") {
      held.payment.merged.fields[key] = std::move(value);
    } else {
      held.payment.merged.fields.try_emplace(key, std::move(value));
    }
  }
  if (begins) _begun(hash);
  _hand_on();
}

void NewestPayments::_begun(const std::string& sign_hash) {
  const auto it = _open.find(sign_hash);
  _open_at.erase(_open_at.find(it->second.at));
  _whole.push_back(std::move(it->second));
  std::push_heap(_whole.begin(), _whole.end(), [](const Held& a, const Held& b) { return later_first(a, b); });
  _open.erase(it);
}

// A whole payment goes on once every payment still open was set later: an
// entry further back only moves an open payment's position back, and one
// not yet seen lies behind every position seen.
void NewestPayments::_hand_on() {
  while (!_whole.empty() && (_open_at.empty() || _whole.front().at > *_open_at.rbegin())) {
    std::pop_heap(_whole.begin(), _whole.end(), [](const Held& a, const Held& b) { return later_first(a, b); });
    Payment payment = std::move(_whole.back().payment);
    _whole.pop_back();
    _emit(std::move(payment));
  }
}

void NewestPayments::finish() {
  while (!_open.empty()) _begun(_open.begin()->first);
  _hand_on();
}

std::vector<Payment> payments_of(const std::vector<JournalEntry>& entries) {
  std::vector<Payment> payments;
  NewestPayments fold("", [&](Payment&& payment) { payments.push_back(std::move(payment)); });
  for (std::size_t i = entries.size(); i-- > 0;) fold.add(JournalEntry(entries[i]), i);
  fold.finish();
  return payments;
}

void PaymentWithHash::add(const JournalEntry& entry) {
  if (entry.field("sign_hash") != _sign_hash) return;
  if (_state.add(entry)) {
    _payment.time = entry.time;
    _payment.merged.time = entry.time;
  }
  _payment.state = _state.state();
  _payment.merged.event = _payment.state;
  for (const auto& [key, value] : entry.fields) {
    if (key == "file" && _payment.merged.fields.count(key) != 0) continue;
    _payment.merged.fields[key] = value;
  }
  _found = true;
}

void NonceHolders::add(const JournalEntry& entry) {
  if (entry.field("from") != _from) return;
  const std::optional<std::int64_t> nonce = entry.integer("nonce");
  // A nonce the wallet file counts already is held by nothing.
  if (!nonce || *nonce < _wallet_next_nonce) return;
  const std::string& hash = entry.field("sign_hash");
  if (hash == "-") {
    if (entry.event != JournalEvent::REFUSED) _after_unhashed = std::max(_after_unhashed.value_or(0), *nonce + 1);
    return;
  }
  Held& held = _held[hash];
  if (held.state.add(entry)) held.nonce = *nonce;
}

std::optional<std::int64_t> NonceHolders::after() const {
  std::optional<std::int64_t> after = _after_unhashed;
  for (const auto& [hash, held] : _held) {
    if (held.state.state() != JournalEvent::REFUSED) after = std::max(after.value_or(0), held.nonce + 1);
  }
  return after;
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

std::string payment_line(const Payment& payment, std::optional<std::string_view> state) {
  const JournalEntry& p = payment.merged;
  const std::string_view shown = state                                       ? *state
                                 : payment.state == JournalEvent::SUBMITTING ? "unknown"
                                                                             : journal_event_name(payment.state);
  std::string line = payment.time + " " + std::string(shown);
  for (const char* key : {"nonce", "amount", "fee", "to", "txid", "file"}) {
    const auto value = p.fields.find(key);
    line += " " + std::string(key) + "=" + journal_value(value == p.fields.end() ? "" : value->second);
  }
  if (payment.state == JournalEvent::REFUSED) line += " reply=" + journal_value(p.field("reply"));
  return line;
}

}  // namespace talvorn
