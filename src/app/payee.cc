/*
 * Turns a typed account into lower-case hex, trying the checksummed form first so that a mistyped
 * one gets its own error, not the general one.
 */
#include "app/payee.h"

#include "common/errors.h"
#include "common/text.h"
#include "storage/checksummed_address.h"

namespace talvorn {

std::string payee_hex(std::string_view text, std::string_view what) {
  if (looks_checksummed(text)) return address_from_checksummed(text, what);
  if (std::string hex = ascii_lower(text); is_address_hex(hex)) return hex;
  throw WalletError("invalid " + std::string(what) + ": expected 128 hex digits or the checksummed tvn1... form");
}

}  // namespace talvorn
