#pragma once
// The address as people pass it around: bech32m of its 64 bytes under the
// prefix "tvn", 113 characters ("tvn1" and 109 more), in which a mistyped
// character is caught before money goes to it. The node knows only the 128
// hex digits, so this form lives between the user and the wallet.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/constants.h"

namespace talvorn {

inline constexpr std::string_view CHECKSUMMED_ADDRESS_PREFIX = "tvn";
// The prefix, "1", 103 characters of data (512 bits, the last three padding)
// and 6 of checksum.
inline constexpr std::size_t CHECKSUMMED_ADDRESS_LENGTH = 113;

// True for exactly 128 lower-case hex digits, the form in which the wallet
// writes an address and the node takes one.
bool is_address_hex(std::string_view text);

// True when text is meant as the checksummed form: it begins with "tvn1" in
// either case. Nothing else is, so no other text changes meaning.
bool looks_checksummed(std::string_view text);

// The checksummed form, lower case, of an address in hex (128 digits in
// either case); WalletError for anything else.
std::string checksummed_address(std::string_view address_hex);

// The 128 lower-case hex digits of a checksummed address, or a WalletError
// "<what> <text>: <reason>" saying what is wrong, and where when the checksum
// can tell: a wrong prefix or length, a character outside the form, mixed
// case, a checksum that does not match. Positions in messages count from 1
// at the "t" of "tvn1".
std::string address_from_checksummed(std::string_view text, std::string_view what);

}  // namespace talvorn
