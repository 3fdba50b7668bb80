#pragma once
// The collaborators that the wallet client accepts in place of the liboqs
// backend, so key generation and signing can be replaced in tests.

#include <functional>
#include <string>
#include <string_view>

#include "storage/wallet_record.h"

namespace talvorn {

// Returns a new key pair as a wallet record.
using KeygenFn = std::function<WalletRecord()>;

// Signs message bytes with the private key given as hex text; returns the
// signature as hex text (optionally prefixed by "pq=").
using SignerFn = std::function<std::string(const std::string& private_key_hex, std::string_view message)>;

}  // namespace talvorn
