#pragma once
// The transaction file that carries a transaction between the networked
// machine, which prepares and submits it, and the offline one, which signs
// it. Plain key=value text that a person can read before signing, holding
// public data only. Parsing is pure and strict, so that an edited or
// damaged file is refused rather than guessed at.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvorn {

// The first line of every transaction file, naming its format and version.
inline constexpr std::string_view TRANSACTION_FORMAT_LINE = "format=talvorn-transaction-v1";
// A transaction file is about 15 KB; nothing larger is read.
inline constexpr std::size_t MAX_TRANSACTION_FILE_BYTES = std::size_t{64} * 1024;

// The fields of tx_build and sendtx_signed_hash, the node's sign_hash, and,
// once signed, the signature.
struct TransactionFile {
  std::string network;
  std::string algorithm;
  std::string from;
  std::string public_key;
  std::string to;
  std::int64_t amount = 0;
  std::int64_t fee = 0;
  std::int64_t nonce = 0;
  std::string sign_hash;
  std::optional<std::string> signature;
  // How the node says it computed sign_hash from the other fields; absent
  // when it named no scheme, and then nobody can recompute the hash.
  std::optional<std::string> sign_hash_scheme;

  bool operator==(const TransactionFile& other) const = default;
};

// The format line, then one line per field in the order above, each ending
// in LF, with "sign_hash_scheme" (when known) just before "sign_hash";
// "signature" only when there is one.
std::string format_transaction(const TransactionFile& tx);

// Reads transaction text, refusing with a one-line WalletError: more than
// MAX_TRANSACTION_FILE_BYTES; then, before anything else is said, key
// material on any line (a private_key or sealed_key line, or a run of hex
// digits as long as a private key: "line N holds key material (…): a
// transaction file carries public data only"); a missing final line end, a
// character that is not printable ASCII or a blank, a line without "=",
// another first line than the format line, an unknown key, a key given
// twice, a missing or empty field, an algorithm other than ml-dsa-87, a
// public key that is not ML-DSA-87's size in hex, a from that is not that
// key's address, a to that is not an address in 128 lower-case hex digits
// (is_transaction_recipient), integers that are not plain decimal (amount
// > 0, fee >= 0, nonce >= 1), and a signature that is not ML-DSA-87's size
// in lower-case hex. Messages name the line and what is wrong, and never repeat a value,
// a key name or the format line that the file holds.
TransactionFile parse_transaction(std::string_view text);

// Whether to is a recipient as a transaction file holds it: an address in
// 128 lower-case hex digits, the one form that a signer shows and checks.
bool is_transaction_recipient(std::string_view to);

}  // namespace talvorn
