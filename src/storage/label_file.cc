/*
 * Turns the address book into text and back, and puts checks around the file that holds it.
 * Loading opens the file, reads a bounded amount and parses it; saving formats the whole book and
 * replaces the file, so a change means load, edit, save. The same parser serves both ways: the
 * bytes save has written must parse back to the labels it was given.
 */
#include "storage/label_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/errors.h"
#include "common/fd.h"
#include "common/hex.h"
#include "common/read_file.h"
#include "common/text.h"
#include "storage/atomic_file.h"
#include "storage/checksummed_address.h"
#include "storage/journal_format.h"
#include "storage/private_file.h"

namespace talvorn {
namespace {

// Far above any book a person keeps (a line is under 300 bytes), and a
// bound on what a damaged or planted file can make the wallet read.
constexpr std::size_t MAX_FILE_BYTES = std::size_t{16} << 20;

constexpr std::string_view WHAT = "address book";

// Spelled out as ranges, so the locale has no say and bytes of multi-byte characters fail.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Turns the parser's error into the refusal that the file's other checks give. The read-back in
// save calls parse_labels directly, since there the text is the wallet's own.
Labels parse_or_refuse(std::string_view text, const std::string& path) {
  try {
    return parse_labels(text, path);
  } catch (const WalletError& e) {
    refuse_private_file(WHAT, path, e.what());
  }
}

}  // namespace

std::string label_path_for(const std::string& wallet_target) { return wallet_target + ".labels"; }

bool is_label_name(std::string_view name) {
  return !name.empty() && name.size() <= MAX_LABEL_NAME && name.front() != '-' &&
         std::all_of(name.begin(), name.end(), name_char);
}

std::string label_name_rule() {
  return "1 to " + std::to_string(MAX_LABEL_NAME) +
         " characters of A-Z, a-z, 0-9, '.', '_' and '-', not starting with '-'";
}

bool is_txid_text(std::string_view text) {
  return !text.empty() && text.size() <= 128 &&
         std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

bool is_tx_label(std::string_view label) {
  return !label.empty() && label.size() <= MAX_TX_LABEL && std::none_of(label.begin(), label.end(), [](char c) {
    // Plain char may be signed: without the cast the UTF-8 byte 0xC3 would be negative, compare
    // below 0x20 and pass for a control character.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// A linear search, since the map is keyed by name. parse_labels calls it for each addr line to
// keep an address from getting a second name.
std::optional<std::string> Labels::name_of(std::string_view address_hex) const {
  for (const auto& [name, address] : names) {
    if (address == address_hex) return name;
  }
  return std::nullopt;
}

std::string format_labels(const Labels& labels) {
  std::string text;
  for (const auto& [name, address] : labels.names)
    text.append("addr ").append(name).append(" ").append(address) += '\n';
  for (const auto& [txid, label] : labels.transactions) {
    // Only the label is encoded: the rules for names, addresses and txids already exclude spaces
    // and line ends.
    text.append("tx ").append(txid).append(" ").append(journal_value(label)) += '\n';
  }
  return text;
}

Labels parse_labels(std::string_view text, const std::string& what) {
  Labels labels;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    // The last line needs its LF too, so a file cut off in the middle of a record is refused, not
    // read as a shorter book.
    if (end == std::string_view::npos) throw WalletError(what + ": line " + std::to_string(number) + " is torn");
    const std::vector<std::string_view> words = split_words(text.substr(0, end));
    text.remove_prefix(end + 1);
    const auto bad = [&] { return WalletError(what + ": line " + std::to_string(number) + " is not a label"); };
    if (words.size() != 3) throw bad();
    const std::string key(words[1]);
    // emplace comes last, so only a checked pair is stored. A repeated name or address falls
    // through to the tx test below, where "addr" yields no label and the line is refused.
    if (words[0] == "addr" && is_label_name(key) && is_address_hex(words[2]) && !labels.name_of(words[2]).has_value() &&
        labels.names.emplace(key, words[2]).second) {
      continue;
    }
    const std::optional<std::string> label = words[0] == "tx" ? decode_journal_value(words[2]) : std::nullopt;
    if (!label || !is_txid_text(key) || !is_tx_label(*label) || !labels.transactions.emplace(key, *label).second) {
      throw bad();
    }
  }
  return labels;
}

Labels LabelFile::load() const {
  const Fd fd = open_own_file(WHAT, _path);
  if (!fd.valid()) return {};
  // One byte over the limit is asked for, to tell a file of exactly 16 MiB, which is accepted,
  // from a larger one.
  const SecretString text = read_at_most(fd.get(), MAX_FILE_BYTES + 1, _path);
  if (text.str().size() > MAX_FILE_BYTES) refuse_private_file(WHAT, _path, "it is larger than any address book");
  return parse_or_refuse(std::string_view(text.str().data(), text.str().size()), _path);
}

std::string LabelFile::save(const Labels& labels) const {
  check_standing(WHAT, _path);
  const std::string text = format_labels(labels);
  const ReplaceOutcome outcome = replace_file(_path, text, [&](std::string_view written) {
    if (parse_labels(written, _path) != labels)
      throw WalletError("address book " + _path + " read back does not match");
  });
  return outcome.durability_problem;
}

}  // namespace talvorn
