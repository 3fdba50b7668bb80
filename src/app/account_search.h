#pragma once
// Which account of a recovery phrase a wallet is (checkphrase): the account
// its file names, then accounts 0 to ACCOUNTS_SEARCHED - 1. Each account
// tried costs one key generation, so the search stops at the first match.

#include <cstdint>
#include <functional>

#include "common/constants.h"
#include "common/secret.h"
#include "storage/wallet_record.h"

namespace talvorn {

// The key pair of a 32-byte key generation seed, as a wallet record.
using SeedKeysFn = std::function<WalletRecord(const SecretBytes& seed)>;

// Where the seed was read from, for the refusal's words.
enum class SeedOrigin { PHRASE, SHARES };

// The account of the phrase (or shares) whose seed is xi that gives wallet's address
// and public key (in either case). Compares public data only: wallet may be
// sealed or watch-only. WalletError when none does: "the recovery phrase
// does not match this wallet: it gives address A, not W, and none of its
// accounts 1 to 99 is this wallet" (A: account 0's address), naming the
// file's own account too when it lies beyond those; for shares, "the
// recovery shares do not match this wallet: they give address ...".
std::uint32_t account_of_wallet(const SecretBytes& xi, const WalletRecord& wallet, const SeedKeysFn& keys,
                                SeedOrigin origin = SeedOrigin::PHRASE);

}  // namespace talvorn
