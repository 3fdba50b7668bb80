// The benchmarks' C floor (bench/floor.c) answers show and balance as the
// wallet does, so that scripts/bench-startup.sh compares the wallet with
// the same work, and a floor that no longer does it fails here.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/built_programs.h"
#include "support/funded_wallet.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn {
namespace {

using test_support::FundedWallet;
using test_support::ProcessResult;

// Runs the floor binary with wallet.dir() and hands back its status, output and error text, so a
// test can hold them against what FundedWallet::run returns for the wallet itself.
ProcessResult run_floor(const FundedWallet& wallet, const std::vector<std::string>& args) {
  return test_support::run_process({TALVORN_FLOOR_BIN, args, {}, wallet.dir(), ""});
}

TEST(FloorTest, AnswersShowAndBalanceAsTheWalletDoes) {
  // The skip has to come before the FundedWallet is built, and a null reason means the test can go
  // on.
  if (const char* why = test_support::missing_provider_or_node()) GTEST_SKIP() << why;
  const FundedWallet wallet;
  const std::string port = std::to_string(wallet.port());
  struct Case {
    const char* name;
    // The floor takes the wallet path, and for balance the port too, as plain arguments after the
    // command; wallet.run is given the command alone.
    std::vector<std::string> floor_args;
    std::vector<std::string> wallet_args;
  } cases[] = {{"show", {"show", wallet.path()}, {"show"}}, {"balance", {"balance", wallet.path(), port}, {"balance"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult floor = run_floor(wallet, c.floor_args);
    const ProcessResult own = wallet.run(c.wallet_args);
    EXPECT_EQ(floor.status, 0) << floor.err;
    EXPECT_EQ(own.status, 0) << own.err;
    // The output must match byte for byte; the two status checks keep a pair of equal failures
    // from passing.
    EXPECT_EQ(floor.out, own.out);
  }
}

TEST(FloorTest, RefusesAWalletWhoseAddressIsNotItsKeys) {
  if (const char* why = test_support::missing_provider_or_node()) GTEST_SKIP() << why;
  const FundedWallet wallet;
  const std::string text = test_support::read_file(wallet.path());
  const std::string address = test_support::wallet_field(text, "address");
  // Changes only the first character, so the length stays and the result always differs: 0ab
  // becomes 1ab, 7ab becomes 0ab.
  const std::string other = (address[0] == '0' ? "1" : "0") + address.substr(1);
  test_support::write_file(wallet.path(), test_support::replace(text, "address=" + address, "address=" + other));
  for (const auto& args : {std::vector<std::string>{"show", wallet.path()},
                           std::vector<std::string>{"balance", wallet.path(), std::to_string(wallet.port())}}) {
    SCOPED_TRACE(args[0]);
    const ProcessResult floor = run_floor(wallet, args);
    EXPECT_EQ(floor.status, 1);
    EXPECT_EQ(floor.out, "");
    // rfind from position 0 is a prefix test, which leaves the rest of the message open.
    EXPECT_EQ(floor.err.rfind("error: address does not match the key: ", 0), 0u) << floor.err;
  }
}

}  // namespace
}  // namespace talvorn
