#pragma once
// The address book: names for the addresses a user pays, kept beside the
// wallet file (storage/label_file.h), so that "@NAME" stands for an address
// wherever one is taken, and the addresses a user shows are told by name.
// It needs neither the node nor the wallet's key; a change is made under the
// book's own writer lock.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "storage/label_file.h"
#include "storage/wallet_store.h"

namespace talvorn {

// What an import did.
struct ImportCounts {
  std::size_t added = 0;
  std::size_t unchanged = 0;
  std::size_t skipped = 0;
};

class AddressBook {
 public:
  // The book beside the wallet file of store (links followed).
  explicit AddressBook(const WalletStore& store);
  // The book of the wallet at wallet_path, as the command line names it.
  explicit AddressBook(const std::string& wallet_path) : AddressBook(WalletStore(wallet_path)) {}

  const std::string& path() const { return _file.path(); }
  Labels labels() const { return _file.load(); }

  // The address (hex) that name stands for; WalletError "unknown label
  // @NAME …" when the book has none.
  std::string address_of(std::string_view name) const;
  // The name of address_hex, if the book has one.
  std::optional<std::string> name_of(std::string_view address_hex) const;

  // Binds name to address_hex. A name that stands for another address, or
  // an address that has another name, is refused; the same binding again
  // changes nothing. Returns a durability warning or "".
  std::string add(const std::string& address_hex, const std::string& name);
  // Removes name and returns the address it stood for; WalletError when the
  // book has no such name.
  std::string remove(const std::string& name, std::string& warning);

  // Writes the book as BIP-329 lines to out, a new file (0600) unless force.
  // Returns the number of records written.
  std::size_t export_to(const std::string& out, bool force) const;
  // Adds the records of the BIP-329 file at in; a file with any line the
  // book cannot take is refused whole ("PATH: line N: …") and nothing is
  // written.
  ImportCounts import_from(const std::string& in, std::string& warning);

 private:
  // Runs change on the book under its lock and saves what it returns.
  std::string _change(const std::function<Labels(Labels)>& change);

  LabelFile _file;
};

// An address as the user gave it, as the 128 hex digits the node knows:
// "@NAME" through the book of the wallet at wallet_path, the tvn1... form
// decoded (what names it in errors); anything else unchanged, for the
// caller's own checks. Reads no other file than the book, and that only for
// "@NAME".
std::string resolve_address_argument(const std::string& wallet_path, const std::string& text, std::string_view what);

// line with each of its to= and from= words that holds an address followed
// by the address's checksummed form (to_checksummed=tvn1…) and, where labels
// name it, its label (to_label=@NAME): how history shows who was paid.
std::string with_address_names(const Labels& labels, std::string_view line);

}  // namespace talvorn
