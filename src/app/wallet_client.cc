#include "app/wallet_client.h"

#include "common/constants.h"
#include "common/errors.h"
#include "storage/address.h"

namespace talvorn {

WalletClient::WalletClient(TextRpcClient& rpc_, WalletStore& store_, KeygenFn keygen, SignerFn signer,
                           std::optional<std::string> liboqs_path)
    : rpc(rpc_),
      store(store_),
      _keygen(std::move(keygen)),
      _signer(std::move(signer)),
      _liboqs_path(std::move(liboqs_path)) {}

WalletRecord WalletClient::show() { return store.load(); }

std::string WalletClient::getinfo() { return rpc.call("getinfo"); }

std::string WalletClient::own_address_or(std::optional<std::string> address) {
  if (address) return *address;
  return store.load().address;
}

std::string WalletClient::balance(std::optional<std::string> address) {
  return rpc.call("getbalance " + own_address_or(std::move(address)));
}

std::string WalletClient::fee_info() { return rpc.call("fee_info"); }

std::string WalletClient::mine(std::optional<std::string> address) {
  return rpc.call("mine " + own_address_or(std::move(address)), MINE_RPC_TIMEOUT);
}

LiboqsMlDsa87& WalletClient::_oqs_backend() {
  if (!_oqs) _oqs = std::make_unique<LiboqsMlDsa87>(_liboqs_path);
  return *_oqs;
}

WalletRecord WalletClient::generate_keys() {
  if (_keygen) return _keygen();
  return _oqs_backend().generate();
}

WalletRecord WalletClient::create(bool force) {
  if (store.exists() && !force) {
    throw WalletError("wallet already exists: " + store.path + " (pass --force to overwrite)");
  }
  WalletRecord record = generate_keys();
  if (record.algorithm != ML_DSA_87) throw WalletError("wallet keygen must be ml-dsa-87");
  if (derive_address(record.public_key) != record.address) throw WalletError("generated address/pubkey mismatch");
  store.save(record);
  return record;
}

}  // namespace talvorn
