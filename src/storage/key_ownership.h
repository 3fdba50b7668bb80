#pragma once
// Whether a private key belongs to the wallet's public key. An ML-DSA-87
// secret key embeds public parts of its pair: it begins with rho, the first
// 32 bytes of the public key, and holds at bytes 64 to 127 tr, the 64-byte
// SHAKE256 hash of the whole public key. Comparing them needs no liboqs and
// no decoding of the secret parts, so a key planted in a wallet file, or one
// that was copied into the wrong file, is refused before it signs anything
// or gets sealed.

#include <string_view>

#include "storage/wallet_record.h"

namespace talvorn {

// The message for a wallet file that cannot be used as it stands: the same
// one a sealed key that does not open gets, since the two cannot always be
// told apart.
inline constexpr std::string_view DAMAGED_WALLET_FILE = "wrong passphrase or damaged wallet file";

// Throws WalletError unless private_key_hex (hex text, either case) is an
// ML-DSA-87 secret key of the record's public key: "private key hex does not
// match ML-DSA-87 secret size" for a key of the wrong size or not hex, "the
// private key does not belong to this wallet's public key" for a key of
// another pair, and DAMAGED_WALLET_FILE for a record read from a file that
// held both a plain key and sealed-key lines.
void require_own_key(const WalletRecord& record, std::string_view private_key_hex);

}  // namespace talvorn
