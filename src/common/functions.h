#pragma once
// The collaborators that the wallet client accepts in place of the liboqs
// backend and of the user, so key generation, signing and the passphrase can
// be replaced in tests.

#include <functional>
#include <string>
#include <string_view>

#include "common/secret.h"

namespace talvorn {

// Defined in storage; a user of KeygenFn includes storage/wallet_record.h.
struct WalletRecord;

// Returns a new key pair as a wallet record.
using KeygenFn = std::function<WalletRecord()>;

// Signs message bytes with the private key given as hex text; returns the
// signature as hex text (optionally prefixed by "pq=").
using SignerFn = std::function<std::string(const std::string& private_key_hex, std::string_view message)>;

// What a passphrase is asked for: to open a sealed key, or to seal one (a
// new passphrase, which a person types twice).
enum class PassphrasePurpose { UNSEAL, SEAL };

// Returns the passphrase for the purpose.
using PassphraseFn = std::function<SecretString(PassphrasePurpose purpose)>;

}  // namespace talvorn
