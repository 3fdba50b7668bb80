#pragma once
// History with the node's transfer listing: the journal's payments (what
// this wallet sent) and the listed transfers the journal does not hold
// (above all what it received), newest first, each line ending in its
// direction. A transfer in both is shown once, as the journal's payment,
// with the listing's view of the chain.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/payments.h"
#include "app/transfer_listing.h"

namespace talvorn {

enum class Direction;

class HistoryMerge {
 public:
  HistoryMerge(std::string address, std::vector<ListedTransfer> listing);

  // The journal's entries, newest first, as NewestPayments takes them.
  void add(JournalEntry&& entry, std::uint64_t position);
  // Hands on the lines of direction, newest first, at most limit of them.
  // The listing has no times: a listed transfer takes its place by height
  // among the journal's payments that the chain holds, and a payment not
  // yet in a block counts as newer than every block.
  void finish(Direction direction, std::optional<std::int64_t> limit,
              const std::function<void(std::string&& line)>& line);

 private:
  struct Shown {
    std::int64_t height;  // INT64_MAX when in no block
    bool sent;
    std::string text;
  };
  Shown _journal_line(const Payment& payment) const;
  Shown _listed_line(const ListedTransfer& transfer) const;

  std::string _address;
  std::vector<ListedTransfer> _listing;
  std::unordered_map<std::string, std::size_t> _by_txid;  // index into _listing
  std::vector<Payment> _payments;                         // newest first
  NewestPayments _fold;
};

}  // namespace talvorn
