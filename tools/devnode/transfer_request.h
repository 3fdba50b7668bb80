#pragma once
// The six fields of tx_build and sendtx_signed_hash, read and checked for
// form: FROM PUBKEY TO AMOUNT FEE NONCE. What the chain's state decides
// (amount, fee, nonce, funds) is Ledger::check's job.

#include <string>
#include <string_view>
#include <vector>

#include "devnode/chain_types.h"

namespace talvorn::devnode {

struct TransferRequest {
  Transfer transfer;   // txid holds the sign_hash
  std::string pubkey;  // lower case
};

// Throws Rejected: a public key that is not 5184 hex digits, addresses that
// are not 128 lower-case hex digits, a sender that is not the key's address,
// or a number that is not a 64-bit decimal integer. fields holds exactly six.
TransferRequest parse_transfer_request(const std::vector<std::string_view>& fields);

// A signature that is hex text of the ML-DSA-87 signature size.
bool is_signature_hex(std::string_view text);

}  // namespace talvorn::devnode
