/*
 * Asks the node for the transfers of one address and turns its reply lines into records. A page is
 * taken whole or not at all: one malformed word makes the parser give nullopt, and list_transfers
 * then gives up the pages it had already gathered. The next height a page names becomes the start
 * of the following request, until a page names none.
 */
#include "app/transfer_listing.h"

#include "common/errors.h"
#include "common/integer.h"
#include "common/text.h"

namespace talvorn {
namespace {

bool lower_hex(std::string_view text, std::size_t digits) {
  return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Accepts a number in one spelling only: the value written back must equal the text, so "007"
// gives nullopt because 7 prints as "7".
std::optional<std::int64_t> count_of(std::string_view text) {
  const std::optional<std::int64_t> value = parse_int64(text);
  return value && *value >= 0 && std::to_string(*value) == text ? value : std::nullopt;
}

// "TXID,FROM,TO,AMOUNT,FEE,NONCE,HEIGHT", HEIGHT a number or "pending".
std::optional<ListedTransfer> transfer_of(std::string_view text) {
  std::vector<std::string_view> parts;
  // Empty fields are kept, so "a,,b" gives three parts and a missing or extra comma shows in the
  // count checked below.
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 7 || !lower_hex(parts[0], 64) || !lower_hex(parts[1], 128) || !lower_hex(parts[2], 128)) {
    return std::nullopt;
  }
  const auto amount = count_of(parts[3]);
  const auto fee = count_of(parts[4]);
  const auto nonce = count_of(parts[5]);
  const auto height = parts[6] == "pending" ? std::optional<std::int64_t>() : count_of(parts[6]);
  // An empty height means either "pending" or a bad number, so the word itself is looked at again
  // to tell them apart.
  if (!amount || !fee || !nonce || (!height && parts[6] != "pending")) return std::nullopt;
  return ListedTransfer{.txid = std::string(parts[0]),
                        .from = std::string(parts[1]),
                        .to = std::string(parts[2]),
                        .amount = *amount,
                        .fee = *fee,
                        .nonce = *nonce,
                        .height = height};
}

}  // namespace

std::string ListedTransfer::chain_view() const {
  return height ? "confirmed height=" + std::to_string(*height) : "pending";
}

std::optional<ListingPage> parse_listing_page(std::string_view reply) {
  const std::vector<std::string_view> words = split_words(reply);
  if (words.size() < 2 || !words[0].starts_with("transfers=") || !words[1].starts_with("next=")) return std::nullopt;
  const auto count = count_of(words[0].substr(10));
  const std::string_view next = words[1].substr(5);
  ListingPage page;
  if (next != "-") {
    page.next = count_of(next);
    if (!page.next) return std::nullopt;
  }
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (!words[i].starts_with("tx=")) return std::nullopt;
    std::optional<ListedTransfer> transfer = transfer_of(words[i].substr(3));
    if (!transfer) return std::nullopt;
    page.transfers.push_back(std::move(*transfer));
  }
  // A line cut off between two words still parses word by word; the announced count exposes it, as
  // "transfers=3" with two tx words is refused.
  if (!count || static_cast<std::size_t>(*count) != page.transfers.size()) return std::nullopt;
  return page;
}

std::optional<std::vector<ListedTransfer>> list_transfers(TextRpcClient& rpc, const std::string& address) {
  std::vector<ListedTransfer> all;
  std::int64_t from = 0;
  for (;;) {
    std::optional<ListingPage> page;
    try {
      page = parse_listing_page(rpc.call("listtransfers " + address + (from > 0 ? " " + std::to_string(from) : "")));
    } catch (const Error&) {
      return std::nullopt;
    }
    // The height must climb with each page, or the loop could ask for the same page forever: after
    // asking from 200, next=200 ends the listing with nullopt.
    if (!page || (page->next && *page->next <= from)) return std::nullopt;
    for (ListedTransfer& transfer : page->transfers) all.push_back(std::move(transfer));
    if (!page->next) return all;
    from = *page->next;
  }
}

}  // namespace talvorn
