/*
 * Keeps names for addresses in a label file beside the wallet and uses them both ways: an argument
 * "@NAME" becomes an address, and an address in a printed line gains its name. Edits go through
 * _change, which holds the writer lock while it loads the book, runs the edit on it and saves the
 * result. An edit refuses by throwing, which skips the save and leaves the book as it was.
 */
#include "app/address_book.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "app/label_export.h"
#include "common/errors.h"
#include "common/fd.h"
#include "common/read_file.h"
#include "storage/atomic_file.h"
#include "storage/checksummed_address.h"
#include "storage/file_lock.h"

namespace talvorn {
namespace {

// A BIP-329 file of this size holds some 50,000 records, far beyond a book.
constexpr std::size_t MAX_IMPORT_BYTES = std::size_t{16} << 20;

std::string read_import(const std::string& path) {
  const Fd fd = open_without_waiting(path);
  if (!fd.valid()) throw_os_error(errno, "open " + path);
  // Checked on the open descriptor rather than the path, so the file examined is the one read even
  // if the path is replaced meanwhile.
  if (!S_ISREG(stat_of(fd.get(), path).st_mode)) throw WalletError("label file " + path + " is not a regular file");
  // Asks for one byte beyond the limit: a file of exactly 16 MiB passes, while a longer one yields
  // 16 MiB + 1 bytes and is refused below instead of being cut short.
  const SecretString text = read_at_most(fd.get(), MAX_IMPORT_BYTES + 1, path);
  if (text.str().size() > MAX_IMPORT_BYTES) throw WalletError("label file " + path + " is too large");
  return {text.str().data(), text.str().size()};
}

}  // namespace

AddressBook::AddressBook(const WalletStore& store) : _file(label_path_for(store.resolve())) {}

std::string AddressBook::address_of(std::string_view name) const {
  const Labels book = labels();
  const auto found = book.names.find(std::string(name));
  if (found == book.names.end()) {
    throw WalletError("unknown label @" + std::string(name) + ": the address book " + path() +
                      " has no such name (labels lists the names)");
  }
  return found->second;
}

std::optional<std::string> AddressBook::name_of(std::string_view address_hex) const {
  return labels().name_of(address_hex);
}

std::string AddressBook::_change(const std::function<Labels(Labels)>& change) {
  // Taken before the load, not just for the save: two processes that loaded the same book would
  // otherwise each save their own edit, and the later save would drop the earlier one.
  const std::optional<FileLock> lock = FileLock::exclusive_beside(path(), LockWait{});
  if (!lock) throw WalletError("the address book " + path() + " is locked by another process: try again");
  return _file.save(change(_file.load()));
}

std::string AddressBook::add(const std::string& address_hex, const std::string& name) {
  if (!is_label_name(name)) throw WalletError("invalid label name '" + name + "': " + label_name_rule());
  return _change([&](Labels book) {
    const auto bound = book.names.find(name);
    if (bound != book.names.end() && bound->second != address_hex) {
      throw WalletError("@" + name + " is bound to " + checksummed_address(bound->second) +
                        " already (label --remove " + name + " first)");
    }
    // An address has one name at most. The same name with the same address passes both tests, and
    // the assignment below then leaves the book equal.
    const std::optional<std::string> other = book.name_of(address_hex);
    if (other && *other != name) {
      throw WalletError("this address is labelled @" + *other + " already (label --remove " + *other + " first)");
    }
    book.names[name] = address_hex;
    return book;
  });
}

std::string AddressBook::remove(const std::string& name, std::string& warning) {
  std::string address;
  warning = _change([&](Labels book) {
    const auto bound = book.names.find(name);
    if (bound == book.names.end()) throw WalletError("unknown label @" + name + ": nothing was removed");
    // Copied out before the erase, which invalidates the iterator.
    address = bound->second;
    book.names.erase(bound);
    return book;
  });
  return address;
}

std::size_t AddressBook::export_to(const std::string& out, bool force) const {
  const Labels book = labels();
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link at out counts as existing too.
  if (!force && ::lstat(out.c_str(), &st) == 0) {
    throw WalletError("label file already exists: " + out + " (pass --force to replace it)");
  }
  const std::string text = bip329_lines(book);
  const ReplaceOutcome outcome = replace_file(
      out, text,
      [&](std::string_view written) {
        if (written != text) throw WalletError("label file " + out + " read back does not match");
      },
      force);
  // An export throws a durability problem, where the changes to the book hand theirs back as a
  // warning.
  if (!outcome.durability_problem.empty()) throw WalletError(outcome.durability_problem);
  return book.names.size() + book.transactions.size();
}

ImportCounts AddressBook::import_from(const std::string& in, std::string& warning) {
  const std::string text = read_import(in);
  ImportCounts counts;
  warning = _change([&](const Labels& book) {
    LabelImport import;
    try {
      import = merge_bip329(text, book);
    } catch (const WalletError& e) {
      // Thrown inside the edit, before anything is saved, which is what makes "nothing was
      // imported" true.
      throw WalletError(in + ": " + e.what() + "; nothing was imported");
    }
    counts = {import.added, import.unchanged, import.skipped};
    return import.merged;
  });
  return counts;
}

std::string resolve_address_argument(const std::string& wallet_path, const std::string& text, std::string_view what) {
  if (text.starts_with('@')) return AddressBook(wallet_path).address_of(std::string_view(text).substr(1));
  if (looks_checksummed(text)) return address_from_checksummed(text, what);
  return text;
}

std::string with_address_names(const Labels& labels, std::string_view line) {
  std::string shown;
  shown.reserve(line.size() + 256);
  while (!line.empty()) {
    // For the last word find gives npos, which min turns into the length of the line.
    const std::size_t end = std::min(line.find(' '), line.size());
    const std::string_view word = line.substr(0, end);
    shown.append(word);
    for (const std::string_view key : {"to", "from"}) {
      // Only a whole key counts: "total=5" starts with "to" but has "t" where "=" must stand. The
      // size test comes first so that the index stays inside the word.
      if (!word.starts_with(key) || word.size() <= key.size() || word[key.size()] != '=') continue;
      const std::string_view hex = word.substr(key.size() + 1);
      if (!is_address_hex(hex)) continue;
      shown.append(" ").append(key).append("_checksummed=").append(checksummed_address(hex));
      if (const std::optional<std::string> name = labels.name_of(hex)) {
        shown.append(" ").append(key).append("_label=@").append(*name);
      }
    }
    // Each blank is put back where it stood, so runs of blanks, read here as empty words, come out
    // unchanged.
    if (end < line.size()) shown += ' ';
    // After the last word end + 1 would pass the end of the line, which remove_prefix does not
    // allow.
    line.remove_prefix(std::min(end + 1, line.size()));
  }
  return shown;
}

}  // namespace talvorn
