/*
 * Gives each wallet command its entry point and passes the larger ones to helper objects built
 * over one shared ClientState. The choice between liboqs and a key generator or signer from the
 * options is made here, in generate_keys and sign_local. Control also runs back the other way: the
 * functions stored in _state let a helper load liboqs or sign through this client. KeyCustody
 * lasts as long as the client, while the other helpers exist for a single call.
 */
#include "app/wallet_client.h"

#include "app/cold_storage.h"
#include "app/confirmation_wait.h"
#include "app/journal_reader.h"
#include "app/send_flow.h"
#include "app/transfer_core.h"
#include "app/wallet_maker.h"
#include "app/wire_guard.h"
#include "common/constants.h"
#include "common/no_core_dump.h"

namespace talvorn {
namespace {

// Random and seeded liboqs keys both become records here; a record from a given key generator does
// not pass through.
WalletRecord record_of(const KeyPair& pair) { return new_wallet_record(pair.public_key, pair.secret_key); }

}  // namespace

// Members are initialized in the order the class declares them, so _signer must stay declared
// before _state, whose signer_given reads the member after options.signer was moved into it, and
// _state before _custody, which is built from it. The lambdas keep this and look up the backend or
// signer when called, so building them loads nothing.
WalletClient::WalletClient(TextRpcClient& rpc, WalletStore& store, WalletClientOptions options)
    : _rpc(rpc),
      _store(store),
      _keygen(std::move(options.keygen)),
      _signer(std::move(options.signer)),
      _liboqs_path(std::move(options.liboqs_path)),
      _state(rpc, store,
             {.oqs = [this]() -> LiboqsMlDsa87& { return oqs_backend(); },
              .sign = [this](std::string_view key, std::string_view message) { return sign_local(key, message); },
              .signer_given = static_cast<bool>(_signer)}),
      _custody(_state, std::move(options.passphrase)) {}

// show, balance and mine read only the wallet's public lines: show sends
// nothing, and balance and mine send only the address, a line that cannot
// hold the key. Every operation that sends more of the wallet loads it
// through load_wallet, which guards the lines against its key.
WalletRecord WalletClient::show() { return _store.load_public(); }

std::string WalletClient::getinfo() { return _rpc.call("getinfo"); }

// The wallet file is read only when no address is given, so a query for a named address needs no
// wallet.
std::string WalletClient::balance(std::optional<std::string> address) {
  return _rpc.call("getbalance " + (address ? *address : _store.load_public().address));
}

std::string WalletClient::fee_info() { return _rpc.call("fee_info"); }

std::string WalletClient::mine(std::optional<std::string> address) {
  return _rpc.call("mine " + (address ? *address : _store.load_public().address), MINE_RPC_TIMEOUT);
}

LiboqsMlDsa87& WalletClient::oqs_backend() {
  // One backend serves generation, signing and the oqs function in _state. It is not replaced once
  // made, so the returned reference holds for the client's life.
  if (!_oqs) _oqs = std::make_unique<LiboqsMlDsa87>(_liboqs_path);
  return *_oqs;
}

WalletRecord WalletClient::generate_keys() {
  // This stands before the branch so that it covers a given key generator as well as liboqs.
  forbid_core_dumps();
  if (_keygen) return _keygen();
  return record_of(oqs_backend().generate());
}

void WalletClient::refuse_existing_wallet(bool force) const {
  WalletMaker::refuse_existing_at(_store, _store.resolve(), force);
}

WalletRecord WalletClient::create(bool force, bool encrypt) {
  // Key generation is passed as a function rather than run here, which leaves WalletMaker free to
  // refuse an existing wallet before any key is made. The nullptr means that nothing runs before
  // the save.
  return WalletMaker(_state, _custody)
      .create(
          force, encrypt, [&] { return generate_keys(); }, nullptr);
}

WalletRecord WalletClient::create_from_seed(const SecretBytes& seed, bool force, bool encrypt,
                                            const std::function<void()>& before_save, std::uint32_t account) {
  // The lambda refers to this call's seed and account, so it must not be kept beyond the call.
  const auto account_keys = [&] {
    WalletRecord record = keys_from_seed(seed);
    // The number only labels the record: the seed is already that account's own, and the key
    // derivation does not see the number.
    record.account = account;
    return record;
  };
  return WalletMaker(_state, _custody).create(force, encrypt, account_keys, before_save);
}

// A key generator from the options is not consulted, because the pair must follow from the seed;
// liboqs is therefore needed even when one was given.
WalletRecord WalletClient::keys_from_seed(const SecretBytes& seed) {
  forbid_core_dumps();
  return record_of(oqs_backend().generate_from_seed(seed));
}

std::shared_ptr<const SecretString> WalletClient::private_key_of(const WalletRecord& record, KeyUse use) {
  return _custody.private_key_of(record, use);
}

WalletRecord WalletClient::encrypt_wallet() { return _custody.encrypt_wallet(); }

WalletRecord WalletClient::decrypt_wallet() { return _custody.decrypt_wallet(); }

std::int64_t WalletClient::recommended_fee() { return TransferCore(_state).recommended_fee(); }

// The sign function in _state leads here too, so helpers get the same choice of signer as a direct
// caller. A given signer's text is returned unchanged, with its "pq=" prefix if it has one;
// TransferCore::sign_checked is what drops that prefix.
std::string WalletClient::sign_local(std::string_view private_key_hex, std::string_view message) {
  if (!_signer) return oqs_backend().sign(private_key_hex, message);
  // A given signer takes the key as a std::string: a copy for the call only.
  std::string key(private_key_hex);
  std::string signature = _signer(key, message);
  secure_wipe(key);
  return signature;
}

void WalletClient::_assert_no_private_key_on_wire(std::string_view private_key_hex) {
  assert_no_private_key_on_wire(_rpc, private_key_hex);
}

std::string WalletClient::send(const std::string& to_addr, std::int64_t amount, std::optional<std::int64_t> fee,
                               std::optional<std::int64_t> start_nonce) {
  // The flow object ends with this call. What must be readable afterwards, such as the warnings
  // and the accepted transfer behind outcome(), has to be kept in _state.
  return SendFlow(_state, _custody).send(to_addr, amount, fee, start_nonce);
}

WalletRecord WalletClient::export_watch_only(const std::string& path, bool force) {
  return ColdStorage(_state, _custody).export_watch_only(path, force);
}

TransactionFile WalletClient::prepare_transaction(const std::string& to_addr, std::int64_t amount,
                                                  std::optional<std::int64_t> fee,
                                                  std::optional<std::int64_t> start_nonce, const std::string& out,
                                                  bool force) {
  return ColdStorage(_state, _custody).prepare_transaction(to_addr, amount, fee, start_nonce, out, force);
}

TransactionFile WalletClient::sign_transaction(const std::string& path, const std::string& out, bool force,
                                               const std::function<void(const TransactionFile&, bool)>& approve) {
  return ColdStorage(_state, _custody).sign_transaction(path, out, force, approve);
}

std::string WalletClient::submit_transaction(const std::string& path) {
  return ColdStorage(_state, _custody).submit_transaction(path);
}

// JournalReader, like ConfirmationWait below, is given the state but not the custody, so a command
// that only reports on payments is not handed the object that opens sealed keys.
void WalletClient::history(std::optional<std::int64_t> limit, const std::function<void(std::string&& line)>& line,
                           Direction direction) {
  JournalReader(_state).history(limit, line, direction);
}

WaitOutcome WalletClient::wait_for_confirmation(const WaitRequest& request) {
  return ConfirmationWait(_state).wait(request);
}

}  // namespace talvorn
