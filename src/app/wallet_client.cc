#include "app/wallet_client.h"

#include "app/passphrase_source.h"
#include "common/address.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/no_core_dump.h"
#include "common/text.h"
#include "storage/key_ownership.h"

namespace talvorn {

WalletClient::WalletClient(TextRpcClient& rpc, WalletStore& store, WalletClientOptions options)
    : _rpc(rpc),
      _store(store),
      _keygen(std::move(options.keygen)),
      _signer(std::move(options.signer)),
      _liboqs_path(std::move(options.liboqs_path)),
      _passphrase(std::move(options.passphrase)) {}

WalletRecord WalletClient::_load_wallet() {
  WalletRecord wallet = _store.load();
  _rpc.refuse_lines_holding(wallet.private_key);
  return wallet;
}

void WalletClient::_hold_write_lock(bool create_parents) {
  if (!_write_lock) _write_lock.emplace(_store.lock_for_write(create_parents, _lock_wait));
}

void WalletClient::_open_before_locking(bool new_passphrase, KeyUse use) {
  _early_key.reset();
  _early_seal.reset();
  // A wallet that is missing or damaged fails the same way under the lock.
  if (_store.exists()) {
    // The plain key is read under the lock: only a sealed one is opened here.
    WalletRecord record = _store.load_public();
    // Refused before anyone types a new passphrase for a key that is not there.
    _require_key(record);
    if (record.mixed_forms) throw WalletError(std::string(DAMAGED_WALLET_FILE));
    if (record.sealed) {
      std::shared_ptr<const SecretString> key = private_key_of(record, use);
      _early_key.emplace(EarlyKey{std::move(record), std::move(key)});
    }
  }
  if (new_passphrase) _early_seal.emplace(_ask_passphrase(PassphrasePurpose::SEAL));
}

std::shared_ptr<const SecretString> WalletClient::_private_key_under_lock(const WalletRecord& record, KeyUse use) {
  std::optional<EarlyKey> early = std::move(_early_key);
  _early_key.reset();
  // Another writer may have sealed, unsealed or re-sealed the wallet
  // meanwhile; only next_nonce may differ for the early key to be this one.
  if (early && early->from.sealed == record.sealed && early->from.network == record.network &&
      early->from.algorithm == record.algorithm && early->from.address == record.address &&
      early->from.public_key == record.public_key) {
    return std::move(early->key);
  }
  return private_key_of(record, use);
}

void WalletClient::_hold_write_lock(const std::string& target) {
  if (!_write_lock) _write_lock.emplace(_store.lock_for_write(target, true, _lock_wait));
}

void WalletClient::_note(const SaveOutcome& outcome) {
  if (!outcome.warning.empty()) _warnings.push_back(outcome.warning);
}

// show, balance and mine read only the wallet's public lines: show sends
// nothing, and balance and mine send only the address, a line that cannot
// hold the key. Every operation that sends more of the wallet loads it
// through _load_wallet, which guards the lines against its key.
WalletRecord WalletClient::show() { return _store.load_public(); }

std::string WalletClient::getinfo() { return _rpc.call("getinfo"); }

std::string WalletClient::_own_address_or(std::optional<std::string> address) {
  if (address) return *address;
  return _store.load_public().address;
}

std::string WalletClient::balance(std::optional<std::string> address) {
  return _rpc.call("getbalance " + _own_address_or(std::move(address)));
}

std::string WalletClient::fee_info() { return _rpc.call("fee_info"); }

std::string WalletClient::mine(std::optional<std::string> address) {
  return _rpc.call("mine " + _own_address_or(std::move(address)), MINE_RPC_TIMEOUT);
}

LiboqsMlDsa87& WalletClient::oqs_backend() {
  if (!_oqs) _oqs = std::make_unique<LiboqsMlDsa87>(_liboqs_path);
  return *_oqs;
}

WalletRecord WalletClient::generate_keys() {
  forbid_core_dumps();
  if (_keygen) return _keygen();
  return oqs_backend().generate();
}

void WalletClient::refuse_existing_wallet(bool force) const { _refuse_existing_at(_store.resolve(), force); }

void WalletClient::_refuse_existing_at(const std::string& target, bool force) const {
  if (WalletStore::exists_at(target) && !force) {
    throw WalletError("wallet already exists: " + _store.path + " (pass --force to overwrite)");
  }
  // Refused before any key is made; without force the save refuses it.
  if (force && is_other_than_a_file(target)) throw WalletError("wallet file " + _store.path + " is not a regular file");
}

void WalletClient::_save_replacing(WalletRecord& record) {
  const ReplacedWallet replaced = _store.keep_replaced(record, *_write_lock);
  // A wallet restored over itself keeps what it has seen proved: dropping
  // the pin would let the next node that names no scheme be trusted again.
  if (!record.sign_hash_scheme) record.sign_hash_scheme = replaced.same_key_scheme;
  const PaymentJournal journal(journal_path_for(_write_lock->target()));
  bool journal_kept = false;
  SaveOutcome saved;
  try {
    // The kept wallet takes its payments along, on disk before the new
    // wallet takes the path: a crash in between leaves the old wallet with
    // its journal, and the kept copy with the same.
    journal_kept = !replaced.kept_at.empty() && journal.share_with(replaced.kept_at);
    saved = _store.save(record, *_write_lock);
  } catch (...) {
    // Nothing was replaced: the wallet file still holds the old key and its
    // journal, and a copy beside it would say otherwise.
    _store.forget_kept(replaced, *_write_lock);
    if (journal_kept && !WalletStore::exists_at(replaced.kept_at)) journal.unshare_with(replaced.kept_at);
    throw;
  }
  _note(saved);
  // The kept copy has the old key's journal now; the new key starts its
  // own. Left behind by a crash, the old name's lines are another key's,
  // which history does not show.
  if (journal_kept) journal.release();
  _say_replaced(replaced);
}

void WalletClient::_say_replaced(const ReplacedWallet& replaced) {
  std::string line;
  if (!replaced.kept_at.empty() && !replaced.address.empty()) {
    line = "the replaced wallet (address " + replaced.address + ") is kept at " + replaced.kept_at;
  } else if (!replaced.kept_at.empty()) {
    line = "the replaced file is kept at " + replaced.kept_at +
           " (it could not be read as a wallet: " + replaced.unreadable + ")";
  } else if (!replaced.address.empty()) {
    line = "the replaced wallet held this same key (address " + replaced.address + "): no copy was kept";
  }
  if (!line.empty() && _on_note) _on_note("note: " + line);
}

WalletRecord WalletClient::create(bool force, bool encrypt) {
  return _create(
      force, encrypt, [&] { return generate_keys(); }, nullptr);
}

WalletRecord WalletClient::create_from_seed(const SecretBytes& seed, bool force, bool encrypt,
                                            const std::function<void()>& before_save) {
  return _create(
      force, encrypt, [&] { return keys_from_seed(seed); }, before_save);
}

WalletRecord WalletClient::keys_from_seed(const SecretBytes& seed) {
  forbid_core_dumps();
  return oqs_backend().generate_from_seed(seed);
}

WalletRecord WalletClient::_create(bool force, bool encrypt, const std::function<WalletRecord()>& make_keys,
                                   const std::function<void()>& before_save) {
  // Resolved once: the checks, the lock and the save all reach this file.
  const std::string target = _store.resolve();
  _refuse_existing_at(target, force);
  WalletRecord record = make_keys();
  if (record.algorithm != ML_DSA_87) throw WalletError("wallet keygen must be ml-dsa-87");
  if (derive_address(record.public_key) != record.address) throw WalletError("generated address/pubkey mismatch");
  // Sealed before the lock is taken: nobody waits while the user types.
  if (encrypt) _seal_into(record, record.private_key);
  if (before_save) before_save();
  _hold_write_lock(target);
  _refuse_existing_at(target, force);  // another createwallet may have finished meanwhile
  _save_replacing(record);
  return record;
}

SecretString WalletClient::_ask_passphrase(PassphrasePurpose purpose) {
  if (purpose == PassphrasePurpose::SEAL && _early_seal) {
    SecretString asked = std::move(*_early_seal);
    _early_seal.reset();
    return asked;
  }
  if (!_passphrase) _passphrase = PassphraseSource(std::nullopt, std::nullopt);
  return _passphrase(purpose);
}

void WalletClient::_seal_into(WalletRecord& record, std::string_view key_hex) {
  const SecretString new_passphrase = _ask_passphrase(PassphrasePurpose::SEAL);
  record.sealed = seal_private_key(record, key_hex, new_passphrase, _sealing_params);
  secure_wipe(record.private_key);
  record.private_key.clear();
}

void WalletClient::_require_key(const WalletRecord& record) const {
  if (record.watch_only) {
    throw WalletError("wallet is watch-only and holds no private key: " + _store.path +
                      " (it prepares with preparetx and submits with submittx what the full wallet signs offline "
                      "with signtx)");
  }
}

std::shared_ptr<const SecretString> WalletClient::_lower_copy_of(std::string_view private_key_hex) {
  std::shared_ptr<const SecretString> armed = _rpc.refused_secret();
  if (armed && equal_ignoring_case(private_key_hex, armed->str())) return armed;
  return std::make_shared<const SecretString>(ascii_lower_secret(private_key_hex));
}

std::shared_ptr<const SecretString> WalletClient::private_key_of(const WalletRecord& record, KeyUse use) {
  _require_key(record);
  std::shared_ptr<const SecretString> key;
  if (!record.sealed) {
    require_own_key(record, record.private_key);
    key = _lower_copy_of(record.private_key);
  } else {
    // A file that asks too much is refused before anyone types a passphrase.
    check_sealed_key(record);
    // The key derivation costs 0.2 s and 190 MiB: not for a key that could
    // not sign anyway.
    if (use == KeyUse::SIGN && !_signer) (void)oqs_backend();
    key = std::make_shared<const SecretString>(unseal_private_key(record, _ask_passphrase(PassphrasePurpose::UNSEAL)));
    require_own_key(record, key->str());
    if (auto warning = weak_sealing_warning(*record.sealed)) _warnings.push_back(*warning);
  }
  // The guard shares this copy rather than keeping one of its own.
  _rpc.refuse_lines_holding(key);
  return key;
}

WalletRecord WalletClient::encrypt_wallet() {
  _open_before_locking(true);
  _hold_write_lock(false);
  WalletRecord record = _load_wallet();
  const std::shared_ptr<const SecretString> key = _private_key_under_lock(record);
  _seal_into(record, key->str());
  _note(_store.save(record, *_write_lock));
  return record;
}

WalletRecord WalletClient::decrypt_wallet() {
  _open_before_locking(false);
  _hold_write_lock(false);
  WalletRecord record = _load_wallet();
  _require_key(record);
  if (record.mixed_forms) throw WalletError(std::string(DAMAGED_WALLET_FILE));
  if (!record.sealed) throw WalletError("wallet is not sealed: " + _store.path);
  const std::shared_ptr<const SecretString> key = _private_key_under_lock(record);
  record.private_key.assign(key->str());
  record.sealed.reset();
  _note(_store.save(record, *_write_lock));
  return record;
}

}  // namespace talvorn
