#include "app/wallet_client.h"

#include "common/constants.h"
#include "common/errors.h"
#include "common/no_core_dump.h"
#include "storage/address.h"

namespace talvorn {

WalletClient::WalletClient(TextRpcClient& rpc_, WalletStore& store_, KeygenFn keygen, SignerFn signer,
                           std::optional<std::string> liboqs_path)
    : rpc(rpc_),
      store(store_),
      _keygen(std::move(keygen)),
      _signer(std::move(signer)),
      _liboqs_path(std::move(liboqs_path)) {}

WalletRecord WalletClient::load_wallet() {
  WalletRecord wallet = store.load();
  rpc.refuse_lines_holding(wallet.private_key);
  return wallet;
}

void WalletClient::hold_write_lock(bool create_parents) {
  if (!_write_lock) _write_lock.emplace(store.lock_for_write(create_parents));
}

void WalletClient::note(const SaveOutcome& outcome) {
  if (!outcome.warning.empty()) _warnings.push_back(outcome.warning);
}

// show sends nothing, so it arms no guard on the RPC lines: the guard's
// lower-case copy of the private key would be 10 KB of heap, page faults and
// a wipe at every start of the command most often run. Every operation that
// sends something about the wallet loads it itself through load_wallet.
WalletRecord WalletClient::show() { return store.load(); }

std::string WalletClient::getinfo() { return rpc.call("getinfo"); }

std::string WalletClient::own_address_or(std::optional<std::string> address) {
  if (address) return *address;
  return load_wallet().address;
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
  forbid_core_dumps();
  if (_keygen) return _keygen();
  return _oqs_backend().generate();
}

WalletRecord WalletClient::create(bool force) {
  const auto refuse_existing = [&] {
    if (store.exists() && !force) {
      throw WalletError("wallet already exists: " + store.path + " (pass --force to overwrite)");
    }
  };
  refuse_existing();
  WalletRecord record = generate_keys();
  if (record.algorithm != ML_DSA_87) throw WalletError("wallet keygen must be ml-dsa-87");
  if (derive_address(record.public_key) != record.address) throw WalletError("generated address/pubkey mismatch");
  hold_write_lock(true);
  refuse_existing();  // another createwallet may have finished meanwhile
  note(store.save(record));
  return record;
}

}  // namespace talvorn
