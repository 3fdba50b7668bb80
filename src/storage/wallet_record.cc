#include "storage/wallet_record.h"

#include <utility>

#include "common/secret.h"

namespace talvorn {

WalletRecord::WalletRecord(std::string _network, std::string _algorithm, std::string _address, std::string _public_key,
                           std::string_view _private_key, std::int64_t _next_nonce)
    : network(std::move(_network)),
      algorithm(std::move(_algorithm)),
      address(std::move(_address)),
      public_key(std::move(_public_key)),
      private_key(_private_key),
      next_nonce(_next_nonce) {}

WalletRecord::~WalletRecord() { secure_wipe(private_key); }

WalletRecord& WalletRecord::operator=(const WalletRecord& other) {
  if (this != &other) {
    secure_wipe(private_key);
    network = other.network;
    algorithm = other.algorithm;
    address = other.address;
    public_key = other.public_key;
    private_key = other.private_key;
    next_nonce = other.next_nonce;
    sealed = other.sealed;
    watch_only = other.watch_only;
    mixed_forms = other.mixed_forms;
  }
  return *this;
}

WalletRecord& WalletRecord::operator=(WalletRecord&& other) noexcept {
  if (this != &other) {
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
  }
  return *this;
}

std::string WalletRecord::public_view(bool include_pubkey) const {
  std::string line = "network=" + network + " algorithm=" + algorithm + " address=" + address +
                     " next_nonce=" + std::to_string(next_nonce) +
                     " pub_bytes=" + std::to_string(public_key.size() / 2) + " priv_printed=0";
  if (sealed) line += " sealed=1";
  if (watch_only) line += " watch_only=1";
  if (include_pubkey) line += " pub=" + public_key;
  return line;
}

}  // namespace talvorn
