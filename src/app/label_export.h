#pragma once
// The address book in BIP-329's JSON Lines, the labels export that other
// wallets read and write: one JSON object a line, with "type", "ref" and
// "label". What each type means here:
//
// - "addr": a name; ref is the address in its checksummed tvn1... form (128
//   hex digits are read as well), label the name, which must follow the
//   book's name rule.
// - "tx": a transaction's label, ref its txid; kept as it came and exported
//   back.
// - "pubkey": ref an ML-DSA-87 public key in hex, read as an "addr" record
//   for the address of that key (the book keeps addresses, so an export
//   gives it back as "addr").
//
// Other types (input, output, xpub, spscan and any later one) are read and
// left out, as the standard lets an importer do; so is a record without a
// label, which the standard says must not change anything. "origin" may be
// given and is not kept.

#include <cstddef>
#include <string>
#include <string_view>

#include "storage/label_file.h"

namespace talvorn {

// labels as BIP-329 lines, the names first (sorted), then the transactions.
std::string bip329_lines(const Labels& labels);

struct LabelImport {
  Labels merged;
  std::size_t added = 0;      // names and transaction labels new or changed
  std::size_t unchanged = 0;  // records the book held already
  std::size_t skipped = 0;    // records of other types, or without a label
};

// book with the records of text added. WalletError "line N: …" for the
// first line that is not a record this wallet can take: not one JSON
// object, a field of the wrong type, an address that does not decode, a
// name outside the rule, or a name or address already bound otherwise (in
// the book or earlier in text). Blank lines are passed over.
LabelImport merge_bip329(std::string_view text, const Labels& book);

}  // namespace talvorn
