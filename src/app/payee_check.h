#pragma once
// The question before a payment to an address this wallet has neither
// named nor paid: a hex address with one wrong digit is still an address,
// and only the person paying can tell that it is not the one they meant.
// Asked on a terminal only; scripts answer with --yes, and a run without a
// terminal goes on as it always did.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "storage/wallet_record.h"
#include "storage/wallet_store.h"

namespace talvorn {

// Whether a person can be asked: standard input and standard error are both
// terminals.
bool can_ask_about_payees();

// Whether the journal of store holds a payment that the node took from
// from_address to to_address. A journal that cannot be read holds none.
bool paid_before(const WalletStore& store, const std::string& from_address, const std::string& to_address);

// Nothing for a payee in the address book or paid before; otherwise shows
// the payment on err ("new payee: to=tvn1… amount=A fee=F …") and asks
// "[y/N]" on the terminal, throwing WalletError "payment declined: nothing
// was WHAT" unless the answer is yes.
void ask_about_new_payee(const WalletStore& store, std::FILE* err, const WalletRecord& wallet, const std::string& to,
                         std::int64_t amount, std::int64_t fee, std::string_view what);

}  // namespace talvorn
