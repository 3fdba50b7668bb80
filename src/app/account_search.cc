/*
 * Derives the key pair of one account after another from xi and compares its address and public
 * key with the wallet's, returning the first account that matches. Account 0's record is kept,
 * because the refusal quotes its address when no account matches.
 */
#include "app/account_search.h"

#include <string>

#include "common/errors.h"
#include "common/text.h"
#include "storage/account_seed.h"

namespace talvorn {
namespace {

bool is_wallet(const WalletRecord& derived, const WalletRecord& wallet) {
  return derived.address == wallet.address && equal_ignoring_case(derived.public_key, wallet.public_key);
}

}  // namespace

std::uint32_t account_of_wallet(const SecretBytes& xi, const WalletRecord& wallet, const SeedKeysFn& keys,
                                SeedOrigin origin) {
  const std::uint32_t named = wallet.account;
  // The file's own account first: the answer in one key generation.
  if (named != 0 && is_wallet(keys(account_seed(xi, named)), wallet)) return named;
  // Also covers a wallet that names account 0, which the test above leaves out, so that account is
  // derived just once.
  const WalletRecord first = keys(account_seed(xi, 0));
  if (is_wallet(first, wallet)) return 0;
  for (std::uint32_t account = 1; account < ACCOUNTS_SEARCHED; ++account) {
    if (account != named && is_wallet(keys(account_seed(xi, account)), wallet)) return account;
  }
  std::string tried = "none of its accounts 1 to " + std::to_string(ACCOUNTS_SEARCHED - 1);
  // An account 150 was tried above but lies outside the range the message gives, so it is added by
  // number.
  if (named >= ACCOUNTS_SEARCHED) tried += ", nor account " + std::to_string(named) + " that the wallet file names,";
  const std::string subject = origin == SeedOrigin::SHARES ? "the recovery shares do not match this wallet: they give"
                                                           : "the recovery phrase does not match this wallet: it gives";
  throw WalletError(subject + " address " + first.address + ", not " + wallet.address + ", and " + tried +
                    " is this wallet");
}

}  // namespace talvorn
