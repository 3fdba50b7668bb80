#pragma once
// The node's listing of the transfers to and from one address
// (listtransfers ADDRESS [FROM_HEIGHT]), read page by page: what history
// shows beside the journal, received payments above all. A node that does
// not list transfers gives no listing, and history says so once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/text_rpc_client.h"

namespace talvorn {

struct ListedTransfer {
  std::string txid;
  std::string from;
  std::string to;
  std::int64_t amount = 0;
  std::int64_t fee = 0;
  std::int64_t nonce = 0;
  std::optional<std::int64_t> height;  // none while pending

  // As gettransfer says it: "confirmed height=H" or "pending".
  std::string chain_view() const;
};

// One page of a reply: its transfers, and the height to ask from for the
// rest (none when the listing is complete). nullopt for a reply that is not
// a listing (an "error:" line, silence, anything malformed).
struct ListingPage {
  std::vector<ListedTransfer> transfers;
  std::optional<std::int64_t> next;
};
std::optional<ListingPage> parse_listing_page(std::string_view reply);

// Every transfer to or from address (128 lower-case hex), oldest first, the
// pending ones last; nullopt when the node does not list transfers or a page
// does not lead on (a next height at or below the one asked).
std::optional<std::vector<ListedTransfer>> list_transfers(TextRpcClient& rpc, const std::string& address);

}  // namespace talvorn
