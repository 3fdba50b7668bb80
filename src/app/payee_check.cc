/*
 * Decides whether a payment needs a person's yes, and asks for it. The address form, the address
 * book and the journal are consulted in turn, and the first that settles the matter returns
 * silently. Returning lets the payment go on; an exception stops it. ask_about_new_payee does not
 * test for a terminal through can_ask_about_payees, so that choice stays with its caller.
 */
#include "app/payee_check.h"

#include <unistd.h>

#include <cstring>

#include "app/address_book.h"
#include "app/journal_reader.h"
#include "app/payments.h"
#include "app/standard_streams.h"
#include "app/terminal_prompt.h"
#include "common/errors.h"
#include "storage/checksummed_address.h"

namespace talvorn {

bool can_ask_about_payees() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

bool paid_before(const WalletStore& store, const std::string& from_address, const std::string& to_address) {
  bool paid = false;
  try {
    journal_of(store).scan(JournalOrder::NEWEST_FIRST, [&](JournalEntry&& entry, std::uint64_t) {
      // Overwritten by each entry, so the scan has to end at the first match or an older entry
      // would reset it. Addresses are compared as exact text.
      paid = is_paid(entry.event) && entry.field("from") == from_address && entry.field("to") == to_address;
      return !paid;
    });
  } catch (const std::exception&) {
    return false;  // then the question is asked, which costs a keystroke
  }
  return paid;
}

void ask_about_new_payee(const WalletStore& store, std::FILE* err, const WalletRecord& wallet, const std::string& to,
                         std::int64_t amount, std::int64_t fee, std::string_view what) {
  // Text that is no address is the node's to refuse, as before.
  if (!is_address_hex(to)) return;
  try {
    if (AddressBook(store).name_of(to)) return;
  } catch (const Error&) {
    // A book that cannot be read names nobody: the question is asked.
  }
  if (paid_before(store, wallet.address, to)) return;
  const std::string shown = "new payee: to=" + checksummed_address(to) + " amount=" + std::to_string(amount) +
                            " fee=" + std::to_string(fee) +
                            " (not in the address book, and never paid from this wallet)";
  // Must succeed before the question: a yes to a payee that was never shown would confirm nothing.
  if (const int error = write_line(err, shown); error != 0) {
    throw WalletError("write standard error: " + std::string(std::strerror(error)));
  }
  if (!confirm_on_terminal("Pay this address? [y/N] ",
                           "there is no terminal to confirm a new payee on (pass --yes to pay without asking)")) {
    throw WalletError("payment declined: nothing was " + std::string(what));
  }
}

}  // namespace talvorn
