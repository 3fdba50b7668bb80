#pragma once
// Every wallet operation: reads the wallet file through the store, talks to
// the node through the RPC client, and reaches liboqs only when a key must be
// generated or a message signed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/functions.h"
#include "rpc/text_rpc_client.h"
#include "signer/liboqs_ml_dsa_87.h"
#include "storage/wallet_store.h"

namespace talvorn {

class WalletClient {
 public:
  // Stores its collaborators; loads no library, opens no file and contacts
  // nothing. rpc and store must outlive the client.
  WalletClient(TextRpcClient& rpc_, WalletStore& store_, KeygenFn keygen = nullptr, SignerFn signer = nullptr,
               std::optional<std::string> liboqs_path = std::nullopt);

  WalletRecord show();
  std::string getinfo();
  // Without an address, the wallet's own; a given address is used unchanged.
  std::string balance(std::optional<std::string> address = std::nullopt);
  std::string fee_info();
  // Waits up to a day: mining a block takes as long as it takes.
  std::string mine(std::optional<std::string> address = std::nullopt);

  // The backend, created on first need; a failed creation leaves none, so the
  // next call searches again.
  LiboqsMlDsa87& _oqs_backend();
  WalletRecord generate_keys();
  WalletRecord create(bool force = false);

  std::int64_t recommended_fee();
  std::string sign_local(const std::string& private_key_hex, std::string_view message);
  std::string send(const std::string& to_addr, std::int64_t amount, std::optional<std::int64_t> fee = std::nullopt);
  void _assert_no_private_key_on_wire(const std::string& private_key_hex);

  TextRpcClient& rpc;
  WalletStore& store;

 private:
  std::string own_address_or(std::optional<std::string> address);

  KeygenFn _keygen;
  SignerFn _signer;
  std::optional<std::string> _liboqs_path;
  std::unique_ptr<LiboqsMlDsa87> _oqs;
};

}  // namespace talvorn
