#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/locked_memory.h"
#include "common/secret.h"
#include "storage/sealed_key.h"

namespace talvorn {

// The wallet's six fields, and the sealed key of a wallet whose private key
// is sealed with a passphrase: then private_key is empty, as in its file. A
// watch-only wallet has neither: only the public fields and the nonce, for a
// machine that prepares and submits transactions that another one signs. A
// plain value; the private key text lives in locked memory and is wiped when
// the record goes away.
struct WalletRecord {
  std::string network;
  std::string algorithm;
  std::string address;
  std::string public_key;
  SecretText private_key;
  std::int64_t next_nonce = 0;
  std::optional<SealedKey> sealed;
  bool watch_only = false;
  // Set when the file held a plain private key and sealed-key lines too: it
  // is read as plain, as it always was, but its key is used for nothing.
  bool mixed_forms = false;
  // The sign_hash scheme this wallet has seen a node prove: from then on a
  // node that names none (or another) is not trusted to say what is signed.
  // Absent in a wallet that never met a node naming one, whose file keeps
  // its original lines.
  std::optional<std::string> sign_hash_scheme;
  // Which account of its recovery phrase the key is (storage/account_seed):
  // 0 for the phrase's own key, and for every wallet made without one.
  std::uint32_t account = 0;

  WalletRecord() = default;
  WalletRecord(std::string network_name, std::string algorithm_label, std::string address_hex,
               std::string public_key_hex, std::string_view private_key_hex, std::int64_t nonce);
  ~WalletRecord();
  WalletRecord(const WalletRecord&) = default;
  WalletRecord(WalletRecord&&) noexcept = default;
  WalletRecord& operator=(const WalletRecord&);
  WalletRecord& operator=(WalletRecord&&) noexcept;

  bool operator==(const WalletRecord& other) const = default;
};

// A new ML-DSA-87 key pair, as the signer gives its bytes, as a wallet
// record: network "mainnet", algorithm "ml-dsa-87", both keys as lower-case
// hex, the address that commits to the public key, next_nonce 1.
WalletRecord new_wallet_record(const std::vector<std::uint8_t>& public_key, const SecretBytes& secret_key);

}  // namespace talvorn
