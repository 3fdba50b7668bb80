#pragma once
// The lines a command shows of a wallet and of a transaction, as fields: the
// store keeps the records, the commands decide what of them is shown.

#include <string>

#include "app/command_result.h"
#include "storage/transaction_format.h"
#include "storage/wallet_record.h"

namespace talvorn {

// The wallet's public fields, never the private key; a sealed wallet's end
// their fixed part with sealed=1, a watch-only wallet's with watch_only=1,
// a wallet of a recovery phrase's account other than 0 with account=N, then
// pub= the public key when asked for.
FieldLine public_fields(const WalletRecord& record, bool include_pubkey = false);

// public_fields as its line.
std::string public_view(const WalletRecord& record, bool include_pubkey = false);

// "to=… amount=… fee=… nonce=… sign_hash=…": what a person checks.
FieldLine transaction_fields(const TransactionFile& tx);

}  // namespace talvorn
