/*
 * Builds, overwrites and destroys wallet records so that old private key text is wiped rather than
 * left in freed memory. Both assignments wipe the key they replace before taking the new one, and
 * the destructor wipes the last. Copy and move construction have no old key to clear and stay
 * defaulted.
 */
#include "storage/wallet_record.h"

#include <utility>

#include "common/address.h"
#include "common/constants.h"
#include "common/hex.h"
#include "common/secret.h"

namespace talvorn {

// Sealed key, flags, scheme and account keep their defaults; parse_wallet sets them afterwards.
WalletRecord::WalletRecord(std::string network_name, std::string algorithm_label, std::string address_hex,
                           std::string public_key_hex, std::string_view private_key_hex, std::int64_t nonce)
    : network(std::move(network_name)),
      algorithm(std::move(algorithm_label)),
      address(std::move(address_hex)),
      public_key(std::move(public_key_hex)),
      private_key(private_key_hex),
      next_nonce(nonce) {}

WalletRecord::~WalletRecord() { wipe_before_free(private_key); }

WalletRecord& WalletRecord::operator=(const WalletRecord& other) {
  // Without this test, self-assignment would wipe the key before copying it.
  if (this != &other) {
    secure_wipe(private_key);
    network = other.network;
    algorithm = other.algorithm;
    address = other.address;
    public_key = other.public_key;
    private_key = other.private_key;
    next_nonce = other.next_nonce;
    // Members are listed by hand: one added to the record but not to both assignments would
    // silently keep its old value.
    sealed = other.sealed;
    watch_only = other.watch_only;
    mixed_forms = other.mixed_forms;
    sign_hash_scheme = other.sign_hash_scheme;
    account = other.account;
  }
  return *this;
}

WalletRecord& WalletRecord::operator=(WalletRecord&& other) noexcept {
  if (this != &other) {
    // Wiped first, since the move may release the old buffer.
    secure_wipe(private_key);
    network = std::move(other.network);
    algorithm = std::move(other.algorithm);
    address = std::move(other.address);
    public_key = std::move(other.public_key);
    private_key = std::move(other.private_key);
    next_nonce = other.next_nonce;
    sealed = std::move(other.sealed);
    watch_only = other.watch_only;
    mixed_forms = other.mixed_forms;
    sign_hash_scheme = std::move(other.sign_hash_scheme);
    account = other.account;
  }
  return *this;
}

WalletRecord new_wallet_record(const std::vector<std::uint8_t>& public_key, const SecretBytes& secret_key) {
  WalletRecord record;
  record.network = "mainnet";
  record.algorithm = std::string(ML_DSA_87);
  record.public_key = hex_encode(public_key);
  record.private_key = std::move(hex_encode_secret(secret_key).str());
  // Needs public_key already set: the address derives from its hex text, as parse_wallet checks.
  record.address = derive_address(record.public_key);
  record.next_nonce = 1;
  return record;
}

}  // namespace talvorn
