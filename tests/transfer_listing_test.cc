// The node's transfer listing as the wallet reads it: a page is taken only
// when every word is what the listing promises, so that a node which does
// not list transfers (or lists them wrongly) leaves history to the journal.

#include "app/transfer_listing.h"

#include <gtest/gtest.h>

#include <string>

namespace talvorn {
namespace {

const std::string TXID(64, 'a');
const std::string FROM(128, 'b');
const std::string TO(128, 'c');

std::string tx(const std::string& height, const std::string& amount = "1200") {
  return "tx=" + TXID + "," + FROM + "," + TO + "," + amount + ",10,1," + height;
}

TEST(TransferListingTest, APageIsTakenWhole) {
  const auto page = parse_listing_page("transfers=2 next=7 " + tx("3") + " " + tx("pending"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->next, 7);
  ASSERT_EQ(page->transfers.size(), 2u);
  const ListedTransfer& first = page->transfers[0];
  EXPECT_EQ(first.txid, TXID);
  EXPECT_EQ(first.from, FROM);
  EXPECT_EQ(first.to, TO);
  EXPECT_EQ(first.amount, 1200);
  EXPECT_EQ(first.fee, 10);
  EXPECT_EQ(first.nonce, 1);
  EXPECT_EQ(first.chain_view(), "confirmed height=3");
  EXPECT_EQ(page->transfers[1].chain_view(), "pending");
  const auto last = parse_listing_page("transfers=0 next=-");
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->next);
  EXPECT_TRUE(last->transfers.empty());
}

TEST(TransferListingTest, AnythingElseIsNoListing) {
  const std::string not_listings[] = {
      "",
      "error: unknown command",
      "transfers=1 next=-",                             // a count the words do not have
      "transfers=1 next=- " + tx("3") + " " + tx("4"),  // nor this one
      "transfers=1 next=x " + tx("3"),                  // a next that is no height
      "transfers=1 next=-1 " + tx("3"),                 //
      "next=- transfers=1 " + tx("3"),                  // out of order
      "transfers=1 next=- " + tx("3") + " extra=1",     // a word that is no transfer
      "transfers=1 next=- " + tx("03"),                 // a height not in its plain form
      "transfers=1 next=- " + tx("-3"),                 //
      "transfers=1 next=- " + tx("3", "-5"),            // a negative amount
      "transfers=1 next=- " + tx("3") + ",9",           // an eighth part
      "transfers=1 next=- tx=" + std::string(63, 'a') + "," + FROM + "," + TO + ",1,1,1,1",   // a short txid
      "transfers=1 next=- tx=" + TXID + "," + std::string(128, 'B') + "," + TO + ",1,1,1,1",  // upper case
  };
  for (const std::string& reply : not_listings) {
    SCOPED_TRACE(reply);
    EXPECT_FALSE(parse_listing_page(reply));
  }
}

}  // namespace
}  // namespace talvorn
