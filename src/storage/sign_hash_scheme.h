#pragma once
// The sign_hash schemes the wallet can recompute. A node that names one in
// its tx_build reply lets the wallet prove that the hash it is asked to sign
// commits to the transfer it asked for: the fields it sent, on its network.
// A scheme it does not know proves nothing; a node that names none is
// trusted, as the RPC has always trusted it, only by a wallet that has never
// seen a proof.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvorn {

// SHA3-256 over the tag, a NUL byte and the seven fields joined by LF
// (docs/TRANSACTION.md defines it byte by byte, with test vectors).
inline constexpr std::string_view SIGN_HASH_SCHEME_V1 = "talvorn-tx-v1";

// What a transfer's signature must commit to. from and to are the texts on
// the node's line; public_key may be in either case (it is hashed in lower
// case, as it is the same key).
struct TransferFields {
  std::string_view network;
  std::string_view from;
  std::string_view public_key;
  std::string_view to;
  std::int64_t amount = 0;
  std::int64_t fee = 0;
  std::int64_t nonce = 0;
};

// The sign_hash of talvorn-tx-v1: 64 lower-case hex digits.
std::string talvorn_tx_v1_hash(const TransferFields& fields);

// The sign_hash that scheme gives for fields, or nullopt for a scheme the
// wallet does not know.
std::optional<std::string> recompute_sign_hash(std::string_view scheme, const TransferFields& fields);

// How a refused sign_hash is reported: what did not match, what was not
// done ("nothing was signed"), and who named the scheme.
struct SignHashRefusal {
  std::string_view mismatch;
  std::string_view undone;
  std::string_view source = "the node";
};

// True when scheme is one the wallet knows and gives sign_hash for
// transfer; false when there is no scheme or an unknown one. A known scheme
// that gives another hash throws WalletError: refusal.mismatch, the hash
// expected, refusal.undone.
bool proves(const TransferFields& transfer, std::string_view sign_hash, const std::optional<std::string>& scheme,
            const SignHashRefusal& refusal);
// A scheme that proves could not use, as a refusal names it: "sign_hash_scheme
// NAME, which this wallet does not know", NAME cut short and in printable
// ASCII only, since a node or a file chose it.
std::string unknown_scheme_named(std::string_view scheme);

}  // namespace talvorn
