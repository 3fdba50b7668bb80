/*
 * Chooses which values of a wallet record or a transaction are shown and in what order;
 * public_view only renders the list public_fields builds, so a field added there appears in both.
 */
#include "app/wallet_view.h"

namespace talvorn {

FieldLine public_fields(const WalletRecord& record, bool include_pubkey) {
  // The public key is held as hex, two digits a byte, so pub_bytes halves its length: 5,184 digits
  // give 2592.
  FieldLine line = {
      Field::of_text("network", record.network),
      Field::of_text("algorithm", record.algorithm),
      Field::of_text("address", record.address),
      Field::of_integer("next_nonce", record.next_nonce),
      Field::of_integer("pub_bytes", static_cast<std::int64_t>(record.public_key.size() / 2)),
      // The line says so: no command prints the private key.
      Field::of_flag("priv_printed", false),
  };
  // These fields appear only when they apply: a missing flag means false, a missing account means
  // 0.
  if (record.sealed) line.push_back(Field::of_flag("sealed", true));
  if (record.watch_only) line.push_back(Field::of_flag("watch_only", true));
  if (record.account != 0) line.push_back(Field::of_integer("account", record.account));
  if (include_pubkey) line.push_back(Field::of_text("pub", record.public_key));
  return line;
}

std::string public_view(const WalletRecord& record, bool include_pubkey) {
  return line_text(public_fields(record, include_pubkey));
}

FieldLine transaction_fields(const TransactionFile& tx) {
  // Values are passed on as tx holds them, unchecked; the fee is listed apart, not added to the
  // amount.
  return {Field::of_text("to", tx.to), Field::of_integer("amount", tx.amount), Field::of_integer("fee", tx.fee),
          Field::of_integer("nonce", tx.nonce), Field::of_text("sign_hash", tx.sign_hash)};
}

}  // namespace talvorn
