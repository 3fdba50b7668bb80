#pragma once
// The address book's file, beside the wallet file: the names the user gave
// to addresses, and the labels of transactions that an import brought (kept
// so that an export gives them back). Public data only. One record a line,
// sorted, in a form a person can read:
//
//   addr NAME ADDRESS_HEX
//   tx TXID LABEL
//
// LABEL percent-encoded as the payment journal's values are, so that no
// label can split its line. The file takes the journal's rules: created
// 0600, never through a link, refused when another user owns it or group or
// others may write it; it is replaced whole, crash-safely, on every change.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace talvorn {

// "<wallet_target>.labels", for the wallet file at wallet_target (links
// resolved).
std::string label_path_for(const std::string& wallet_target);

inline constexpr std::size_t MAX_LABEL_NAME = 32;
// The longest transaction label kept, in bytes.
inline constexpr std::size_t MAX_TX_LABEL = 255;

// A name: 1 to MAX_LABEL_NAME characters of A-Z, a-z, 0-9, ".", "_" and
// "-", not starting with "-" (it would read as an option). Case counts.
bool is_label_name(std::string_view name);
// What the rule is, for a refusal.
std::string label_name_rule();
// A txid as the node gives one: 1 to 128 hex digits.
bool is_txid_text(std::string_view text);
// A transaction label: 1 to MAX_TX_LABEL bytes, none of them a control
// character.
bool is_tx_label(std::string_view label);

struct Labels {
  // Each name and the address (128 lower-case hex digits) it stands for; an
  // address has one name at most.
  std::map<std::string, std::string> names;
  // Each txid and its label.
  std::map<std::string, std::string> transactions;

  // The name of address, if it has one.
  std::optional<std::string> name_of(std::string_view address_hex) const;
  bool operator==(const Labels&) const = default;
};

// The file's text for labels, and labels from the text: WalletError
// "line N: …" for a line that is not a record (what for a file).
std::string format_labels(const Labels& labels);
Labels parse_labels(std::string_view text, const std::string& what);

class LabelFile {
 public:
  explicit LabelFile(std::string path) : _path(std::move(path)) {}
  const std::string& path() const { return _path; }

  // The labels in the file; a missing file holds none. Refused (WalletError
  // "refusing address book PATH: …"): a link, anything but a regular file,
  // a file of another user or one that group or others may write, one
  // larger than any address book, a line that is not a record.
  Labels load() const;
  // Replaces the file with labels (created 0600), after the checks of load
  // on what stands there; the text is read back before it takes the name.
  // Returns "" or, when the new file is in place but its directory could not
  // be synced, what failed. Any other failure throws and leaves the old file.
  std::string save(const Labels& labels) const;

 private:
  std::string _path;
};

}  // namespace talvorn
