// The address book's room in process: how an address argument is resolved
// and how an address is described beside its hex, for the commands that
// show addresses.

#include <gtest/gtest.h>

#include "app/address_book.h"
#include "common/errors.h"
#include "storage/checksummed_address.h"
#include "support/temp_dir.h"

namespace talvorn::test_support {
namespace {

const std::string A(128, 'a');
const std::string B(128, 'b');

TEST(AddressBookTest, ArgumentsAndDescriptions) {
  const TempDir dir;
  const std::string wallet = dir / "w.wallet";
  AddressBook book(wallet);
  EXPECT_EQ(book.add(A, "alice"), "");

  EXPECT_EQ(resolve_address_argument(wallet, "@alice", "address"), A);
  EXPECT_EQ(resolve_address_argument(wallet, checksummed_address(B), "address"), B);
  EXPECT_EQ(resolve_address_argument(wallet, "not-an-address", "address"), "not-an-address");
  EXPECT_THROW(resolve_address_argument(wallet, "@bob", "address"), WalletError);

  // history's lines: each to= and from= address followed by its forms.
  const Labels labels = book.labels();
  EXPECT_EQ(with_address_names(labels, "x to=" + A + " from=" + B + " to=- txid=1"),
            "x to=" + A + " to_checksummed=" + checksummed_address(A) + " to_label=@alice from=" + B +
                " from_checksummed=" + checksummed_address(B) + " to=- txid=1");
  EXPECT_EQ(with_address_names(labels, ""), "");
  EXPECT_EQ(with_address_names(Labels{}, "to=" + A), "to=" + A + " to_checksummed=" + checksummed_address(A));
}

}  // namespace
}  // namespace talvorn::test_support
