/*
 * Writes an address book out as one JSON object per line, and merges such lines into a copy of a
 * book. merge_bip329 splits the text and hands each non-blank line to a Merger, which checks the
 * fields, turns the ref into a txid or an address and adds the label. Records are checked against
 * the merged copy as it grows, so earlier lines bind later ones just as the book does. The first
 * bad line ends the import with an exception, and the caller's book stays as it was.
 */
#include "app/label_export.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/address.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/hex.h"
#include "common/text.h"
#include "storage/checksummed_address.h"

namespace talvorn {
namespace {

using Json = nlohmann::ordered_json;

// The ordered JSON type keeps the keys in the order set here, and dump without an indent escapes
// line breaks inside strings, so a record stays on one line.
std::string record_line(std::string_view type, const std::string& ref, const std::string& label) {
  Json record = Json::object();
  record["type"] = type;
  record["ref"] = ref;
  record["label"] = label;
  return record.dump() + "\n";
}

// The string at key, or nullopt when the record has none; a value of
// another type is refused.
std::optional<std::string> text_at(const Json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end()) return std::nullopt;
  // A JSON null is refused here too: only an absent key counts as not given.
  if (!found->is_string()) throw WalletError(std::string("\"") + key + "\" is not a string");
  return found->get<std::string>();
}

std::string address_of_ref(std::string_view type, const std::string& ref) {
  if (type == "pubkey") {
    if (ref.size() != 2 * ML_DSA_87_PK_BYTES || !std::all_of(ref.begin(), ref.end(), is_hex_digit)) {
      throw WalletError("ref is not an ML-DSA-87 public key in hex (" + std::to_string(2 * ML_DSA_87_PK_BYTES) +
                        " digits)");
    }
    // Lower-cased first, so that both spellings of the same key give the same address.
    return derive_address(ascii_lower(ref));
  }
  if (is_address_hex(ref)) return ref;
  return address_from_checksummed(ref, "address");
}

class Merger {
 public:
  explicit Merger(const Labels& book) { _import.merged = book; }

  void record(std::string_view line) {
    // With exceptions turned off, a syntax error comes back as a discarded value, and the check
    // below reports it as a WalletError.
    const Json record = Json::parse(line.begin(), line.end(), nullptr, false);
    if (record.is_discarded() || !record.is_object()) throw WalletError("not a JSON object");
    const std::optional<std::string> type = text_at(record, "type");
    const std::optional<std::string> ref = text_at(record, "ref");
    if (!type || !ref) throw WalletError("a record needs \"type\" and \"ref\"");
    // Called only for its type check: an origin that is not a string refuses the record.
    static_cast<void>(text_at(record, "origin"));
    const std::optional<std::string> label = text_at(record, "label");
    if (*type == "tx") return _transaction(*ref, label);
    if (*type != "addr" && *type != "pubkey") {
      ++_import.skipped;
      return;
    }
    // Resolved before the label is looked at, so a bad ref is an error even in a record that would
    // be skipped.
    const std::string address = address_of_ref(*type, *ref);
    if (!label) {
      ++_import.skipped;
      return;
    }
    _name(address, *label);
  }

  // Moves the import out, so call it once, after the last record.
  LabelImport&& result() { return std::move(_import); }

 private:
  void _transaction(const std::string& txid, const std::optional<std::string>& label) {
    if (!is_txid_text(txid)) throw WalletError("ref is not a txid (1 to 128 hex digits)");
    if (!label) {
      ++_import.skipped;
      return;
    }
    if (!is_tx_label(*label)) {
      throw WalletError("a transaction label must be 1 to " + std::to_string(MAX_TX_LABEL) +
                        " bytes without control characters");
    }
    // emplace leaves an existing label alone, and at then points to it. With "rent" stored,
    // another "rent" counts as unchanged, while "food" replaces it and counts as added; a later
    // line wins.
    auto [at, added] = _import.merged.transactions.emplace(txid, *label);
    if (!added && at->second == *label) {
      ++_import.unchanged;
      return;
    }
    at->second = *label;
    ++_import.added;
  }

  // Unlike a transaction label, a name is not rebound: a conflict in either direction throws,
  // which keeps one address per name and one name per address.
  void _name(const std::string& address, const std::string& name) {
    if (!is_label_name(name)) throw WalletError("label '" + name + "' is not a name: " + label_name_rule());
    const auto bound = _import.merged.names.find(name);
    if (bound != _import.merged.names.end()) {
      if (bound->second != address) {
        throw WalletError("@" + name + " is bound to " + checksummed_address(bound->second) +
                          " already, not to this address");
      }
      ++_import.unchanged;
      return;
    }
    // Checked after the name lookup, because a repeat of a stored pair would find its own name
    // here and be refused instead of counted as unchanged.
    if (const std::optional<std::string> other = _import.merged.name_of(address)) {
      throw WalletError("this address is labelled @" + *other + " already");
    }
    _import.merged.names.emplace(name, address);
    ++_import.added;
  }

  LabelImport _import;
};

}  // namespace

std::string bip329_lines(const Labels& labels) {
  std::string text;
  for (const auto& [name, address] : labels.names) text += record_line("addr", checksummed_address(address), name);
  for (const auto& [txid, label] : labels.transactions) text += record_line("tx", txid, label);
  return text;
}

LabelImport merge_bip329(std::string_view text, const Labels& book) {
  Merger merger(book);
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes the whole rest, which empties text and ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Accepts text with CRLF line ends.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    try {
      merger.record(line);
    } catch (const WalletError& e) {
      throw WalletError("line " + std::to_string(number) + ": " + e.what());
    }
  }
  return merger.result();
}

}  // namespace talvorn
