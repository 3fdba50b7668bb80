#include "storage/transaction_format.h"

#include <algorithm>
#include <array>
#include <map>

#include "common/address.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/hex.h"
#include "common/integer.h"
#include "common/text.h"

namespace talvorn {
namespace {

// The keys after the format line, in the order the writer puts them.
constexpr std::array<std::string_view, 9> REQUIRED_KEYS = {"network", "algorithm", "from",  "public_key", "to",
                                                           "amount",  "fee",       "nonce", "sign_hash"};
constexpr std::string_view SIGNATURE_KEY = "signature";
constexpr std::string_view SCHEME_KEY = "sign_hash_scheme";

// Lines that belong in a wallet file and must never travel with a
// transaction.
constexpr std::array<std::string_view, 2> KEY_LINES = {"private_key", "sealed_key"};
// A private key's hex. No field of a transaction file comes near it (a
// signature has 9254 digits, a public key 5184), so a run of hex digits this
// long is key material, whatever line or key it stands in.
constexpr std::size_t KEY_MATERIAL_HEX_DIGITS = 2 * ML_DSA_87_SK_BYTES;
constexpr std::string_view PUBLIC_DATA_ONLY = ": a transaction file carries public data only";

// A value and the line it came from. Messages name the line and never repeat
// what the file says: the file comes from the networked machine, and a
// message repeats it onto a screen or into a log.
struct Field {
  std::string value;
  std::size_t line = 0;
};
using Fields = std::map<std::string, Field, std::less<>>;

[[noreturn]] void refuse(const std::string& why) { throw WalletError(why); }

std::string line_no(std::size_t n) { return "line " + std::to_string(n); }

bool has_long_hex_run(std::string_view line) {
  std::size_t run = 0;
  for (char c : line) {
    run = is_hex_digit(c) ? run + 1 : 0;
    if (run >= KEY_MATERIAL_HEX_DIGITS) return true;
  }
  return false;
}

// The key of a line as a wallet file's reader would take it (blanks and CR
// around it ignored): this runs before the character check.
std::string_view key_of_line(std::string_view line) {
  std::string_view key = line.substr(0, line.find('='));
  const std::size_t first = key.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  key = key.substr(first);
  return key.substr(0, key.find_last_not_of(" \t\r") + 1);
}

// Said before anything else about the file, so that a file carrying a key
// (pasted in by mistake, or planted to make the signer show it) is named for
// what it is and no other check can put any of it in a message.
void refuse_key_material(std::string_view text) {
  std::size_t n = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++n;
    const std::string_view key = key_of_line(line);
    for (std::string_view key_line : KEY_LINES) {
      if (key == key_line) {
        refuse(line_no(n) + " holds key material (a " + std::string(key_line) + " line)" +
               std::string(PUBLIC_DATA_ONLY));
      }
    }
    if (has_long_hex_run(line))
      refuse(line_no(n) + " holds key material (a private key)" + std::string(PUBLIC_DATA_ONLY));
  }
}

bool is_known(std::string_view key) {
  return key == SIGNATURE_KEY || key == SCHEME_KEY ||
         std::find(REQUIRED_KEYS.begin(), REQUIRED_KEYS.end(), key) != REQUIRED_KEYS.end();
}

// Every value goes on the node's RPC line as one word: printable ASCII
// without blanks only.
void check_characters(std::string_view text) {
  std::size_t line = 1;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7e) {
      refuse("unexpected character 0x" + hex_of_int(byte, 1) + " on " + line_no(line));
    }
  }
}

Fields read_fields(std::string_view text) {
  if (text.empty()) refuse("the file is empty");
  if (text.back() != '\n') refuse("the file is truncated: its last line has no line end");
  check_characters(text);
  Fields fields;
  std::size_t n = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++n;
    if (n == 1) {
      if (line.substr(0, line.find('=')) != "format")
        refuse(line_no(1) + " is not " + std::string(TRANSACTION_FORMAT_LINE));
      if (line != TRANSACTION_FORMAT_LINE) {
        refuse(line_no(1) + ": unsupported format (this wallet reads " +
               std::string(TRANSACTION_FORMAT_LINE.substr(TRANSACTION_FORMAT_LINE.find('=') + 1)) + ")");
      }
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) refuse(line_no(n) + " is not key=value");
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (!is_known(key)) refuse(line_no(n) + ": unknown key");
    // A known key from here on: naming it repeats nothing of the file's.
    if (value.empty()) refuse("empty " + std::string(key) + " on " + line_no(n));
    if (!fields.emplace(key, Field{std::string(value), n}).second) refuse(line_no(n) + ": duplicate key");
  }
  std::string missing;
  for (std::string_view key : REQUIRED_KEYS) {
    if (fields.count(key) != 0) continue;
    if (!missing.empty()) missing += ",";
    missing += key;
  }
  if (!missing.empty()) refuse("missing fields: " + missing);
  return fields;
}

// Plain decimal: no sign, no leading zero, within 64 bits.
std::int64_t integer(const Fields& fields, std::string_view key, std::int64_t min) {
  const Field& field = fields.find(key)->second;
  const std::string& text = field.value;
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                     (text.size() == 1 || text.front() != '0');
  const std::optional<std::int64_t> value = plain ? parse_int64(text) : std::nullopt;
  if (!value || *value < min) {
    refuse(line_no(field.line) + ": " + std::string(key) + " must be a decimal integer >= " + std::to_string(min));
  }
  return *value;
}

bool has_lower_hex_digits(std::string_view text, std::size_t digits) {
  return text.size() == digits && is_lower_hex(text);
}

}  // namespace

std::string format_transaction(const TransactionFile& tx) {
  std::string text(TRANSACTION_FORMAT_LINE);
  text += '\n';
  append_line(text, "network", tx.network);
  append_line(text, "algorithm", tx.algorithm);
  append_line(text, "from", tx.from);
  append_line(text, "public_key", tx.public_key);
  append_line(text, "to", tx.to);
  append_line(text, "amount", std::to_string(tx.amount));
  append_line(text, "fee", std::to_string(tx.fee));
  append_line(text, "nonce", std::to_string(tx.nonce));
  if (tx.sign_hash_scheme) append_line(text, SCHEME_KEY, *tx.sign_hash_scheme);
  append_line(text, "sign_hash", tx.sign_hash);
  if (tx.signature) append_line(text, SIGNATURE_KEY, *tx.signature);
  return text;
}

TransactionFile parse_transaction(std::string_view text) {
  if (text.size() > MAX_TRANSACTION_FILE_BYTES) {
    refuse("the file is larger than " + std::to_string(MAX_TRANSACTION_FILE_BYTES) + " bytes");
  }
  refuse_key_material(text);
  const Fields fields = read_fields(text);
  auto get = [&](std::string_view key) { return fields.find(key)->second.value; };
  TransactionFile tx;
  tx.network = get("network");
  tx.algorithm = get("algorithm");
  if (tx.algorithm != ML_DSA_87) refuse(line_no(fields.find("algorithm")->second.line) + ": unsupported algorithm");
  tx.public_key = get("public_key");
  if (tx.public_key.size() != 2 * ML_DSA_87_PK_BYTES || !looks_like_hex(tx.public_key)) {
    refuse("public_key is not " + std::to_string(2 * ML_DSA_87_PK_BYTES) + " hex digits");
  }
  tx.from = get("from");
  if (tx.from != derive_address(tx.public_key)) refuse("from is not the address of public_key");
  tx.to = get("to");
  // What preparetx writes, and so all a signer is asked to check: another
  // form (a tvn1… text, upper-case hex) would reach the node unshown and
  // unchecked.
  if (!is_transaction_recipient(tx.to)) {
    refuse(line_no(fields.find("to")->second.line) + ": to is not an address in " +
           std::to_string(HASH_COMMITTED_ADDRESS_HEX_LEN) + " lower-case hex digits, the form preparetx writes");
  }
  tx.amount = integer(fields, "amount", 1);
  tx.fee = integer(fields, "fee", 0);
  tx.nonce = integer(fields, "nonce", 1);
  tx.sign_hash = get("sign_hash");
  auto scheme = fields.find(SCHEME_KEY);
  if (scheme != fields.end()) tx.sign_hash_scheme = scheme->second.value;
  auto signature = fields.find(SIGNATURE_KEY);
  if (signature != fields.end()) {
    if (!has_lower_hex_digits(signature->second.value, 2 * ML_DSA_87_SIG_BYTES)) {
      refuse("signature is not " + std::to_string(2 * ML_DSA_87_SIG_BYTES) + " lower-case hex digits");
    }
    tx.signature = signature->second.value;
  }
  return tx;
}

bool is_transaction_recipient(std::string_view to) { return has_lower_hex_digits(to, HASH_COMMITTED_ADDRESS_HEX_LEN); }

}  // namespace talvorn
