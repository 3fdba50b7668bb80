#include "app/key_custody.h"

#include "common/errors.h"
#include "common/text.h"
#include "storage/key_ownership.h"

namespace talvorn {

void KeyCustody::open_before_locking(bool new_passphrase, KeyUse use) {
  _early_key.reset();
  _early_seal.reset();
  _agent.reset();
  // A wallet that is missing or damaged fails the same way under the lock.
  if (_state.store.exists()) {
    // The plain key is read under the lock: only a sealed one is opened here.
    WalletRecord record = _state.store.load_public();
    // Refused before anyone types a new passphrase for a key that is not there.
    _state.require_key(record);
    if (record.mixed_forms) throw WalletError(std::string(DAMAGED_WALLET_FILE));
    if (record.sealed && use == KeyUse::SIGN) _agent = agent_for(record);
    if (record.sealed && !_agent) {
      std::shared_ptr<const SecretString> key = private_key_of(record, use);
      _early_key.emplace(EarlyKey{std::move(record), std::move(key)});
    }
  }
  if (new_passphrase) _early_seal.emplace(_ask_passphrase(PassphrasePurpose::SEAL));
}

std::shared_ptr<const SecretString> KeyCustody::private_key_under_lock(const WalletRecord& record, KeyUse use) {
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

std::optional<AgentClient> KeyCustody::agent_for(const WalletRecord& record) {
  return AgentClient::of_sealed_wallet(_state.store.path, record, _state.settings.on_note);
}

SecretString KeyCustody::_ask_passphrase(PassphrasePurpose purpose) {
  if (purpose == PassphrasePurpose::SEAL && _early_seal) {
    SecretString asked = std::move(*_early_seal);
    _early_seal.reset();
    return asked;
  }
  if (!_passphrase) _passphrase = PassphraseSource(std::nullopt, std::nullopt);
  return _passphrase(purpose);
}

void KeyCustody::seal_into(WalletRecord& record, std::string_view key_hex) {
  const SecretString new_passphrase = _ask_passphrase(PassphrasePurpose::SEAL);
  record.sealed = seal_private_key(record, key_hex, new_passphrase, _state.settings.sealing);
  secure_wipe(record.private_key);
  record.private_key.clear();
}

std::shared_ptr<const SecretString> KeyCustody::_lower_copy_of(std::string_view private_key_hex) {
  std::shared_ptr<const SecretString> armed = _state.rpc.refused_secret();
  if (armed && equal_ignoring_case(private_key_hex, armed->str())) return armed;
  return std::make_shared<const SecretString>(ascii_lower_secret(private_key_hex));
}

std::shared_ptr<const SecretString> KeyCustody::private_key_of(const WalletRecord& record, KeyUse use) {
  _state.require_key(record);
  std::shared_ptr<const SecretString> key;
  if (!record.sealed) {
    require_own_key(record, record.private_key);
    key = _lower_copy_of(record.private_key);
  } else {
    // A file that asks too much is refused before anyone types a passphrase.
    check_sealed_key(record);
    // The key derivation costs 0.2 s and 190 MiB: not for a key that could
    // not sign anyway.
    if (use == KeyUse::SIGN && !_state.backend.signer_given) (void)_state.backend.oqs();
    key = std::make_shared<const SecretString>(unseal_private_key(record, _ask_passphrase(PassphrasePurpose::UNSEAL)));
    require_own_key(record, key->str());
    if (auto warning = weak_sealing_warning(*record.sealed)) _state.outcome.warnings.push_back(*warning);
  }
  // The guard shares this copy rather than keeping one of its own.
  _state.rpc.refuse_lines_holding(key);
  return key;
}

WalletRecord KeyCustody::encrypt_wallet() {
  open_before_locking(true);
  _state.hold_write_lock(false);
  WalletRecord record = _state.load_wallet();
  const std::shared_ptr<const SecretString> key = private_key_under_lock(record);
  seal_into(record, key->str());
  _state.note(_state.store.save(record, _state.lock()));
  return record;
}

WalletRecord KeyCustody::decrypt_wallet() {
  open_before_locking(false);
  _state.hold_write_lock(false);
  WalletRecord record = _state.load_wallet();
  _state.require_key(record);
  if (record.mixed_forms) throw WalletError(std::string(DAMAGED_WALLET_FILE));
  if (!record.sealed) throw WalletError("wallet is not sealed: " + _state.store.path);
  const std::shared_ptr<const SecretString> key = private_key_under_lock(record);
  record.private_key.assign(key->str());
  record.sealed.reset();
  _state.note(_state.store.save(record, _state.lock()));
  return record;
}

}  // namespace talvorn
