#include "storage/wallet_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "common/address.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/hex.h"
#include "common/integer.h"
#include "common/text.h"
#include "storage/account_seed.h"

namespace talvorn {
namespace {

// The fields in the order that the file holds them and that a missing-field
// message names them.
constexpr std::array<std::string_view, 6> PLAIN_FIELDS = {"network",    "algorithm",   "address",
                                                          "public_key", "private_key", "next_nonce"};
constexpr std::array<std::string_view, 12> SEALED_FIELDS = {"network",    "algorithm", "address",      "public_key",
                                                            "next_nonce", "kdf",       "kdf_opslimit", "kdf_memlimit",
                                                            "kdf_salt",   "aead",      "aead_nonce",   "sealed_key"};
constexpr std::array<std::string_view, 7> SEALED_ONLY = {"kdf",  "kdf_opslimit", "kdf_memlimit", "kdf_salt",
                                                         "aead", "aead_nonce",   "sealed_key"};
constexpr std::array<std::string_view, 5> WATCH_ONLY_FIELDS = {"network", "algorithm", "address", "public_key",
                                                               "next_nonce"};
// The marker line of a watch-only wallet; its only value is "1".
constexpr std::string_view WATCH_ONLY_KEY = "watch_only";
constexpr std::string_view SCHEME_KEY = "sign_hash_scheme";
// Written only for an account other than 0, so that every other file stays
// as it always was.
constexpr std::string_view ACCOUNT_KEY = "account";

constexpr std::string_view HEADER =
    "# TALVORN mainnet local wallet. Keep this file private.\n"
    "# Never commit it. Never paste the private key into RPC.\n";

constexpr std::string_view SEALED_HEADER =
    "# TALVORN mainnet local wallet. Keep this file private.\n"
    "# Its private key is sealed with a passphrase. The passphrase cannot be recovered.\n";

constexpr std::string_view WATCH_ONLY_HEADER =
    "# TALVORN mainnet watch-only wallet. It holds no private key and cannot sign.\n"
    "# Its transactions are signed offline by the full wallet (talvorn-wallet signtx).\n";

using Fields = std::map<std::string_view, std::string_view>;

// Whether any byte is above 0x7f: one OR over the whole text, which the
// compiler turns into wide vector steps. The file is read at every start
// and is mostly long runs of hex.
bool has_high_byte(std::string_view text) {
  unsigned char seen = 0;
  for (char c : text) seen |= static_cast<unsigned char>(c);
  return seen > 0x7f;
}

// The offset of the first byte above 0x7f, or npos.
std::size_t first_non_ascii(std::string_view text) {
  if (!has_high_byte(text)) return std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) > 0x7f) return i;
  }
  return std::string_view::npos;
}

void require_ascii(std::string_view text, std::string_view what) {
  const std::size_t i = first_non_ascii(text);
  if (i == std::string_view::npos) return;
  auto byte = static_cast<unsigned char>(text[i]);
  throw ValueError(std::string(what) + " is not ASCII: byte 0x" + hex_of_int(byte, 1) + " at offset " +
                   std::to_string(i));
}

bool is_key_line(std::string_view key) {
  return key == "private_key" || std::find(SEALED_ONLY.begin(), SEALED_ONLY.end(), key) != SEALED_ONLY.end();
}

bool is_known(std::string_view key) {
  return std::find(PLAIN_FIELDS.begin(), PLAIN_FIELDS.end(), key) != PLAIN_FIELDS.end() || is_key_line(key) ||
         key == WATCH_ONLY_KEY || key == SCHEME_KEY || key == ACCOUNT_KEY;
}

// The raw values of the known keys; later lines replace earlier ones.
Fields read_fields(std::string_view text) {
  Fields fields;
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') return;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = trim(line.substr(0, eq));
    if (is_known(key)) fields[key] = trim(line.substr(eq + 1));
  });
  return fields;
}

// A file is sealed when it has no private key and holds any of the sealed
// key's lines. A plain file keeps being read as it always was, whatever
// other lines it holds.
bool has_sealed_lines(const Fields& fields) {
  return std::any_of(SEALED_ONLY.begin(), SEALED_ONLY.end(), [&](std::string_view k) { return fields.count(k) != 0; });
}

// A watch-only file that also holds a key line, plain or sealed, is neither
// kind: something has mixed two wallets, and guessing which one was meant
// could send with a key the user thought was offline.
void check_watch_only(const Fields& fields) {
  std::string_view marker = fields.at(WATCH_ONLY_KEY);
  if (marker != "1")
    throw WalletError("wallet file is damaged: watch_only must be 1, not '" + std::string(marker) + "'");
  std::string key_lines;
  for (const auto& [key, value] : fields) {
    if (!is_key_line(key)) continue;
    if (!key_lines.empty()) key_lines += ",";
    key_lines += key;
  }
  if (!key_lines.empty()) {
    throw WalletError("wallet file is damaged: it is marked watch-only but holds key lines: " + key_lines);
  }
}

// The account a file names: 1 to MAX_ACCOUNT in plain decimal. Any other
// value names none, as an unknown line would: the key is the wallet's
// whichever account it is, and checkphrase finds the account again.
std::uint32_t account_of(const Fields& fields) {
  const auto line = fields.find(ACCOUNT_KEY);
  if (line == fields.end()) return 0;
  const std::string_view digits = line->second;
  if (digits.empty() || digits.size() > 10 || digits.front() == '0') return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= MAX_ACCOUNT ? static_cast<std::uint32_t>(value) : 0;
}

bool has_plain_key(const Fields& fields) {
  auto key = fields.find("private_key");
  return key != fields.end() && !key->second.empty();
}

bool is_sealed(const Fields& fields) { return !has_plain_key(fields) && has_sealed_lines(fields); }

template <std::size_t N>
void require_fields(const Fields& fields, const std::array<std::string_view, N>& required) {
  std::string missing;
  for (std::string_view key : required) {
    auto it = fields.find(key);
    if (it == fields.end() || it->second.empty()) {
      if (!missing.empty()) missing += ",";
      missing += key;
    }
  }
  if (!missing.empty()) throw WalletError("wallet file missing fields: " + missing);
}

SealedKey sealed_key_of(const Fields& fields) {
  auto get = [&](std::string_view key) { return std::string(fields.at(key)); };
  return SealedKey{get("kdf"),  get("kdf_opslimit"), get("kdf_memlimit"), get("kdf_salt"),
                   get("aead"), get("aead_nonce"),   get("sealed_key")};
}

// Room for a file's short lines and headers beside its long values, so that
// the text is built in one buffer.
constexpr std::size_t SHORT_LINES = 1024;

// The lines that every kind of wallet file holds, in the order it holds
// them; a plain file's private key stands between its public key and its
// nonce.
void append_public_lines(SecretText& text, const WalletRecord& record,
                         std::optional<std::string_view> private_key = std::nullopt) {
  append_line(text, "network", record.network);
  append_line(text, "algorithm", record.algorithm);
  append_line(text, "address", record.address);
  append_line(text, "public_key", record.public_key);
  if (private_key) append_line(text, "private_key", *private_key);
  append_line(text, "next_nonce", std::to_string(record.next_nonce));
  if (record.sign_hash_scheme) append_line(text, SCHEME_KEY, *record.sign_hash_scheme);
  if (record.account != 0) append_line(text, ACCOUNT_KEY, std::to_string(record.account));
}

SecretString format_watch_only(const WalletRecord& record) {
  SecretString out = SecretString::with_capacity(record.public_key.size() + SHORT_LINES);
  SecretText& text = out.str();
  text += WATCH_ONLY_HEADER;
  append_line(text, WATCH_ONLY_KEY, "1");
  append_public_lines(text, record);
  require_ascii(text, "wallet record");
  return out;
}

SecretString format_sealed(const WalletRecord& record, const SealedKey& sealed) {
  SecretString out = SecretString::with_capacity(record.public_key.size() + sealed.sealed_key.size() + SHORT_LINES);
  SecretText& text = out.str();
  text += SEALED_HEADER;
  append_public_lines(text, record);
  append_line(text, "kdf", sealed.kdf);
  append_line(text, "kdf_opslimit", sealed.kdf_opslimit);
  append_line(text, "kdf_memlimit", sealed.kdf_memlimit);
  append_line(text, "kdf_salt", sealed.kdf_salt);
  append_line(text, "aead", sealed.aead);
  append_line(text, "aead_nonce", sealed.aead_nonce);
  append_line(text, "sealed_key", sealed.sealed_key);
  require_ascii(text, "wallet record");
  return out;
}

}  // namespace

SecretString format_wallet(const WalletRecord& record) {
  if (record.watch_only) return format_watch_only(record);
  if (record.sealed) return format_sealed(record, *record.sealed);
  const std::string nonce = std::to_string(record.next_nonce);
  // Sized up front: one buffer, not one per doubling.
  SecretString out =
      SecretString::with_capacity(HEADER.size() + record.network.size() + record.algorithm.size() +
                                  record.address.size() + record.public_key.size() + record.private_key.size() +
                                  nonce.size() + record.sign_hash_scheme.value_or("").size() + 160);
  SecretText& text = out.str();
  text += HEADER;
  append_public_lines(text, record, std::string_view(record.private_key.data(), record.private_key.size()));
  require_ascii(text, "wallet record");
  return out;
}

WalletRecord parse_wallet(std::string_view text, KeyText key) {
  require_ascii(text, "wallet file");
  auto fields = read_fields(text);
  const bool watch_only = fields.count(WATCH_ONLY_KEY) != 0;
  const bool sealed = !watch_only && is_sealed(fields);
  if (watch_only) {
    check_watch_only(fields);
    require_fields(fields, WATCH_ONLY_FIELDS);
  } else if (sealed) {
    require_fields(fields, SEALED_FIELDS);
  } else {
    require_fields(fields, PLAIN_FIELDS);
  }

  std::string_view algorithm = fields["algorithm"];
  if (algorithm != ML_DSA_87) throw WalletError("unsupported wallet algorithm: " + std::string(algorithm));
  std::string_view address = fields["address"];
  if (address.size() != HASH_COMMITTED_ADDRESS_HEX_LEN) {
    throw WalletError("wallet address is not a 128-hex hash commitment");
  }
  if (derive_address(fields["public_key"]) != address) {
    throw WalletError("wallet address does not match public key");
  }
  std::int64_t nonce = to_int64(fields["next_nonce"], "next_nonce");
  WalletRecord record{std::string(fields["network"]),
                      std::string(algorithm),
                      std::string(address),
                      std::string(fields["public_key"]),
                      sealed || watch_only || key == KeyText::LEAVE ? std::string_view() : fields["private_key"],
                      nonce};
  if (sealed) record.sealed = sealed_key_of(fields);
  record.watch_only = watch_only;
  auto scheme = fields.find(SCHEME_KEY);
  if (scheme != fields.end() && !scheme->second.empty()) record.sign_hash_scheme = std::string(scheme->second);
  record.account = account_of(fields);
  // A plain key beside sealed lines may have been planted in a sealed file:
  // which key is the wallet's cannot be told, so neither is used.
  record.mixed_forms = !sealed && has_sealed_lines(fields);
  return record;
}

bool holds_key_lines(std::string_view text) {
  const Fields fields = read_fields(text);
  return std::any_of(fields.begin(), fields.end(), [](const auto& field) { return is_key_line(field.first); });
}

}  // namespace talvorn
