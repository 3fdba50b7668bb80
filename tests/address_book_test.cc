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

  EXPECT_EQ(describe_address(book, A), "label=@alice tvn=" + checksummed_address(A));
  EXPECT_EQ(describe_address(book, B), "tvn=" + checksummed_address(B));
  EXPECT_EQ(describe_address(book, "-"), "");
  // A book that cannot be read names nobody; the form is still shown.
  write_file(book.path(), "damaged\n");
  EXPECT_EQ(describe_address(book, A), "tvn=" + checksummed_address(A));
}

}  // namespace
}  // namespace talvorn::test_support
