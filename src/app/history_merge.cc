/*
 * Merges two newest-first sequences into one run of text lines: payments folded from journal
 * entries, and listed transfers whose txid the journal lacks. Entries pass through add into the
 * fold, whose callback fills _payments; finish closes the fold before it reads them, so it must
 * come after the last add. The two sequences are then interleaved by block height, with direction
 * and limit applied as lines are handed out.
 */
#include "app/history_merge.h"

#include <limits>
#include <unordered_set>

#include "app/journal_reader.h"

namespace talvorn {
namespace {

// Stands in for a missing height, so that a plain comparison puts such a line ahead of those in a
// block.
constexpr std::int64_t IN_NO_BLOCK = std::numeric_limits<std::int64_t>::max();

// The second half compares two truth values: for RECEIVED and a line not sent, false == false lets
// it through.
bool wanted(Direction direction, bool sent) {
  return direction == Direction::BOTH || (direction == Direction::SENT) == sent;
}

}  // namespace

// The fold is built from the member _address, since the parameter has been moved from by then. Its
// callback holds this, so the object must stay where it was constructed.
HistoryMerge::HistoryMerge(std::string address, std::vector<ListedTransfer> listing)
    : _address(std::move(address)),
      _listing(std::move(listing)),
      _fold(_address, [this](Payment&& payment) { _payments.push_back(std::move(payment)); }) {
  // Stores positions, so _listing must not be reordered or shortened afterwards. If a txid is
  // listed twice, emplace keeps the first.
  for (std::size_t i = 0; i < _listing.size(); ++i) _by_txid.emplace(_listing[i].txid, i);
}

void HistoryMerge::add(JournalEntry&& entry, std::uint64_t position) { _fold.add(std::move(entry), position); }

// Today's line of the payment, the chain's view from the listing: a paid
// payment (or one submitted without an answer) the listing lacks is unknown
// to the chain.
HistoryMerge::Shown HistoryMerge::_journal_line(const Payment& payment) const {
  const auto listed = _by_txid.find(payment.merged.field("txid"));
  const ListedTransfer* transfer = listed == _by_txid.end() ? nullptr : &_listing[listed->second];
  const bool asked = is_paid(payment.state) || payment.state == JournalEvent::SUBMITTING;
  // The journal holds no answer to this submission, but the listing proves the node took it, so it
  // is shown as accepted.
  const bool held = payment.state == JournalEvent::SUBMITTING && transfer != nullptr;
  std::string text = held ? payment_line(payment, "accepted") : payment_line(payment);
  if (asked && payment.merged.field("txid") != "-") text += " chain=" + (transfer ? transfer->chain_view() : "unknown");
  const std::int64_t height = transfer && transfer->height ? *transfer->height : IN_NO_BLOCK;
  return {.height = height, .sent = true, .text = text + " direction=sent"};
}

// A transfer only the chain knows of: received, or sent by this key from
// another wallet file. It has no time and no file.
HistoryMerge::Shown HistoryMerge::_listed_line(const ListedTransfer& transfer) const {
  // A transfer from this address to itself counts as sent.
  const bool sent = transfer.from == _address;
  std::string text = sent ? "- accepted" : "- received";
  text += " nonce=" + std::to_string(transfer.nonce) + " amount=" + std::to_string(transfer.amount) +
          " fee=" + std::to_string(transfer.fee) + (sent ? " to=" + transfer.to : " from=" + transfer.from) +
          " txid=" + transfer.txid + " file=- chain=" + transfer.chain_view() +
          (sent ? " direction=sent" : " direction=received");
  return {.height = transfer.height.value_or(IN_NO_BLOCK), .sent = sent, .text = std::move(text)};
}

void HistoryMerge::finish(Direction direction, std::optional<std::int64_t> limit,
                          const std::function<void(std::string&& line)>& line) {
  _fold.finish();
  std::unordered_set<std::string> journaled;
  for (const Payment& payment : _payments) journaled.insert(payment.merged.field("txid"));
  std::vector<const ListedTransfer*> listed;  // newest first
  // Walked backwards: the listing has to arrive oldest first for the merge below to hold.
  for (auto it = _listing.rbegin(); it != _listing.rend(); ++it) {
    if (journaled.count(it->txid) == 0) listed.push_back(&*it);
  }
  std::int64_t shown = 0;
  const auto emit = [&](Shown&& next) {
    // Direction is tested before counting, so lines filtered out do not use up the limit.
    if (!wanted(direction, next.sent) || (limit && shown >= *limit)) return;
    ++shown;
    line(std::move(next.text));
  };
  std::size_t j = 0;
  std::size_t l = 0;
  while (j < _payments.size() || l < listed.size()) {
    std::optional<Shown> paid = j < _payments.size() ? std::optional(_journal_line(_payments[j])) : std::nullopt;
    // Only the two heads are compared, so neither sequence is reordered within itself. At equal
    // heights the journal's payment goes first: 50 against 50 takes the payment, 50 against 51 the
    // listed transfer. The size test must come first, as it guards listed[l].
    if (paid && (l == listed.size() || paid->height >= listed[l]->height.value_or(IN_NO_BLOCK))) {
      ++j;
      emit(std::move(*paid));
    } else {
      emit(_listed_line(*listed[l++]));
    }
  }
}

}  // namespace talvorn
