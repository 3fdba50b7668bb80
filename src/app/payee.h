#pragma once
// What a user may type for an account: 128 hex digits or the checksummed
// tvn1... form. The one place a payee text becomes the hex the node knows,
// so that other forms (a label) join here.

#include <string>
#include <string_view>

namespace talvorn {

// The account's address as 128 lower-case hex digits; a checksummed form
// with a wrong checksum, or text of neither form, is a WalletError that
// names what.
std::string payee_hex(std::string_view text, std::string_view what);

}  // namespace talvorn
