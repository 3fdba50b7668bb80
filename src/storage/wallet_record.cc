#include "storage/wallet_record.h"

#include <utility>

#include "common/secret.h"

namespace talvorn {

WalletRecord::WalletRecord(std::string network_, std::string algorithm_, std::string address_, std::string public_key_,
                           std::string private_key_, std::int64_t next_nonce_)
    : network(std::move(network_)),
      algorithm(std::move(algorithm_)),
      address(std::move(address_)),
      public_key(std::move(public_key_)),
      private_key(std::move(private_key_)),
      next_nonce(next_nonce_) {}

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
  }
  return *this;
}

std::string WalletRecord::public_view(bool include_pubkey) const {
  std::string line = "network=" + network + " algorithm=" + algorithm + " address=" + address +
                     " next_nonce=" + std::to_string(next_nonce) +
                     " pub_bytes=" + std::to_string(public_key.size() / 2) + " priv_printed=0";
  if (sealed) line += " sealed=1";
  if (include_pubkey) line += " pub=" + public_key;
  return line;
}

}  // namespace talvorn
