#pragma once
// The wallet file's text form. Parsing is pure, so the store does the I/O and
// tests and fuzz targets run in memory.

#include <string>
#include <string_view>

#include "common/secret.h"
#include "storage/wallet_record.h"

namespace talvorn {

// The lines that the wallet writes, each ending in LF: for a plain wallet the
// eight of the private key's form; for a sealed one the public fields, the
// nonce and the sealed key (its private_key is not written); for a
// watch-only one the marker "watch_only=1", the public fields and the nonce.
// Every kind ends its public lines with "account=N" when the key is account
// N of its recovery phrase, N not 0 (a value that is no such account reads
// as 0). A field holding a character outside ASCII is a ValueError.
SecretString format_wallet(const WalletRecord& record);

// Reads wallet text and validates it: required fields, algorithm, address
// length and commitment, integer nonce. A byte above 0x7F is a ValueError;
// the other failures are WalletErrors. The network and the private key are
// not checked here: the key is checked where it is used. A file without a
// private key that holds sealed-key lines is a sealed wallet: every sealed
// line must be there, and their values are kept as they stand. A file with a
// private key and sealed-key lines too loads as plain, with mixed_forms set.
// A file with the line "watch_only=1" is a watch-only wallet and must hold no
// key line at all, plain or sealed ("wallet file is damaged: ..." otherwise).
// With KeyText::LEAVE the record's private_key stays empty: the key is left
// in the text, for a caller that shows the wallet and must not spend a second
// locked buffer on a copy it never reads.
enum class KeyText { COPY, LEAVE };
WalletRecord parse_wallet(std::string_view text, KeyText key = KeyText::COPY);

// Whether text holds a private key line or a sealed key line, whatever its
// value and whatever else the text holds: a file that must never be
// replaced by one without its key.
bool holds_key_lines(std::string_view text);

}  // namespace talvorn
