/*
 * Turns the six text fields of a transfer into a TransferRequest or throws Rejected at the first
 * that fails. The key's form is checked before an address is derived from it, and the sign hash
 * comes last because it covers the other values. Signs and ranges of the numbers are not judged
 * here.
 */
#include "devnode/transfer_request.h"

#include "common/address.h"
#include "common/constants.h"
#include "common/hex.h"
#include "common/integer.h"
#include "common/text.h"
#include "devnode/ledger.h"

namespace talvorn::devnode {
namespace {

std::int64_t integer(std::string_view text, std::string_view field) {
  std::optional<std::int64_t> value = parse_int64(text);
  if (!value) throw Rejected(std::string(field) + " is not a 64-bit decimal integer");
  return *value;
}

}  // namespace

TransferRequest parse_transfer_request(const std::vector<std::string_view>& fields) {
  const std::string_view from = fields.at(0), pubkey = fields.at(1), to = fields.at(2);
  if (pubkey.size() != 2 * ML_DSA_87_PK_BYTES || !looks_like_hex(pubkey)) {
    throw Rejected("invalid public key: expected " + std::to_string(2 * ML_DSA_87_PK_BYTES) + " hex digits");
  }
  if (!is_address(from)) throw Rejected("invalid sender address: expected 128 lower-case hex digits");
  TransferRequest request;
  // The address and the sign hash both start from this lower-case spelling, so the letter case in
  // which the key was sent changes neither.
  request.pubkey = ascii_lower(pubkey);
  if (derive_address(request.pubkey) != from) throw Rejected("sender address does not match the public key");
  if (!is_address(to)) throw Rejected("invalid recipient address: expected 128 lower-case hex digits");
  Transfer& t = request.transfer;
  t.from = std::string(from);
  t.to = std::string(to);
  t.amount = integer(fields.at(3), "amount");
  t.fee = integer(fields.at(4), "fee");
  t.nonce = integer(fields.at(5), "nonce");
  t.txid = transfer_sign_hash(t.from, request.pubkey, t.to, t.amount, t.fee, t.nonce);
  return request;
}

// Two hex digits per byte; this tests the form only, not whether the signature verifies.
bool is_signature_hex(std::string_view text) { return text.size() == 2 * ML_DSA_87_SIG_BYTES && looks_like_hex(text); }

}  // namespace talvorn::devnode
