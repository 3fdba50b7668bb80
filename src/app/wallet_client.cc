#include "app/wallet_client.h"

#include "app/passphrase_source.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/no_core_dump.h"
#include "storage/address.h"

namespace talvorn {

WalletClient::WalletClient(TextRpcClient& rpc, WalletStore& store, KeygenFn keygen, SignerFn signer,
                           std::optional<std::string> liboqs_path, PassphraseFn passphrase)
    : _rpc(rpc),
      _store(store),
      _keygen(std::move(keygen)),
      _signer(std::move(signer)),
      _liboqs_path(std::move(liboqs_path)),
      _passphrase(std::move(passphrase)) {}

WalletRecord WalletClient::load_wallet() {
  WalletRecord wallet = _store.load();
  _rpc.refuse_lines_holding(wallet.private_key);
  return wallet;
}

void WalletClient::hold_write_lock(bool create_parents) {
  if (!_write_lock) _write_lock.emplace(_store.lock_for_write(create_parents, _lock_wait));
}

void WalletClient::_open_before_locking(bool new_passphrase) {
  _early_key.reset();
  _early_seal.reset();
  // A wallet that is missing or damaged fails the same way under the lock.
  if (_store.exists()) {
    WalletRecord record = _store.load();
    if (record.sealed) {
      SecretString key = private_key_of(record);
      _early_key.emplace(EarlyKey{std::move(record), std::move(key)});
    }
  }
  if (new_passphrase) _early_seal.emplace(passphrase(PassphrasePurpose::SEAL));
}

SecretString WalletClient::_private_key_under_lock(const WalletRecord& record) {
  std::optional<EarlyKey> early = std::move(_early_key);
  _early_key.reset();
  // Another writer may have sealed, unsealed or re-sealed the wallet
  // meanwhile; only next_nonce may differ for the early key to be this one.
  if (early && early->from.sealed == record.sealed && early->from.network == record.network &&
      early->from.algorithm == record.algorithm && early->from.address == record.address &&
      early->from.public_key == record.public_key) {
    return std::move(early->key);
  }
  return private_key_of(record);
}

void WalletClient::note(const SaveOutcome& outcome) {
  if (!outcome.warning.empty()) _warnings.push_back(outcome.warning);
}

// show sends nothing, so it arms no guard on the RPC lines: the guard's
// lower-case copy of the private key would be 10 KB of heap, page faults and
// a wipe at every start of the command most often run. Every operation that
// sends something about the wallet loads it itself through load_wallet.
WalletRecord WalletClient::show() { return _store.load(); }

std::string WalletClient::getinfo() { return _rpc.call("getinfo"); }

std::string WalletClient::own_address_or(std::optional<std::string> address) {
  if (address) return *address;
  return load_wallet().address;
}

std::string WalletClient::balance(std::optional<std::string> address) {
  return _rpc.call("getbalance " + own_address_or(std::move(address)));
}

std::string WalletClient::fee_info() { return _rpc.call("fee_info"); }

std::string WalletClient::mine(std::optional<std::string> address) {
  return _rpc.call("mine " + own_address_or(std::move(address)), MINE_RPC_TIMEOUT);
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

WalletRecord WalletClient::create(bool force, bool encrypt) {
  const auto refuse_existing = [&] {
    if (_store.exists() && !force) {
      throw WalletError("wallet already exists: " + _store.path + " (pass --force to overwrite)");
    }
  };
  refuse_existing();
  WalletRecord record = generate_keys();
  if (record.algorithm != ML_DSA_87) throw WalletError("wallet keygen must be ml-dsa-87");
  if (derive_address(record.public_key) != record.address) throw WalletError("generated address/pubkey mismatch");
  // Sealed before the lock is taken: nobody waits while the user types.
  if (encrypt) seal_into(record, record.private_key);
  hold_write_lock(true);
  refuse_existing();  // another createwallet may have finished meanwhile
  note(_store.save(record));
  return record;
}

SecretString WalletClient::passphrase(PassphrasePurpose purpose) {
  if (purpose == PassphrasePurpose::SEAL && _early_seal) {
    SecretString asked = std::move(*_early_seal);
    _early_seal.reset();
    return asked;
  }
  if (!_passphrase) _passphrase = PassphraseSource(std::nullopt, std::nullopt);
  return _passphrase(purpose);
}

void WalletClient::seal_into(WalletRecord& record, std::string_view key_hex) {
  const SecretString new_passphrase = passphrase(PassphrasePurpose::SEAL);
  record.sealed = seal_private_key(record, key_hex, new_passphrase, _sealing_params);
  secure_wipe(record.private_key);
  record.private_key.clear();
}

SecretString WalletClient::private_key_of(const WalletRecord& record) {
  if (!record.sealed) return SecretString(record.private_key);
  SecretString key = unseal_private_key(record, passphrase(PassphrasePurpose::UNSEAL));
  _rpc.refuse_lines_holding(key.str());
  return key;
}

WalletRecord WalletClient::encrypt_wallet() {
  _open_before_locking(true);
  hold_write_lock(false);
  WalletRecord record = load_wallet();
  const SecretString key = _private_key_under_lock(record);
  seal_into(record, key.str());
  note(_store.save(record));
  return record;
}

WalletRecord WalletClient::decrypt_wallet() {
  _open_before_locking(false);
  hold_write_lock(false);
  WalletRecord record = load_wallet();
  if (!record.sealed) throw WalletError("wallet is not sealed: " + _store.path);
  SecretString key = _private_key_under_lock(record);
  record.private_key.swap(key.str());  // moved, so no copy of the key is left behind
  record.sealed.reset();
  note(_store.save(record));
  return record;
}

}  // namespace talvorn
