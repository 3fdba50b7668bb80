#pragma once
// Every wallet operation: reads the wallet file through the store, talks to
// the node through the RPC client, reaches liboqs only when a key must be
// generated or a message signed, and asks for a passphrase only when a
// private key must be sealed or unsealed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/functions.h"
#include "common/secret.h"
#include "rpc/text_rpc_client.h"
#include "signer/liboqs_ml_dsa_87.h"
#include "storage/key_sealing.h"
#include "storage/wallet_store.h"

namespace talvorn {

// Errors, unless said otherwise: WalletError with the one-line message the
// user sees, std::system_error for a failed OS call (connect, read, write),
// ValueError for a wallet file that is not ASCII. An operation that throws
// has not changed the wallet file, except where said.
class WalletClient {
 public:
  // Stores its collaborators; loads no library, opens no file, contacts
  // nothing and asks nothing. rpc and store must outlive the client. Without
  // a key generator or signer, liboqs (searched from liboqs_path first) does
  // the work; without a passphrase function, passphrases are asked for on
  // the terminal.
  WalletClient(TextRpcClient& rpc, WalletStore& store, KeygenFn keygen = nullptr, SignerFn signer = nullptr,
               std::optional<std::string> liboqs_path = std::nullopt, PassphraseFn passphrase = nullptr);

  // The channel to the node, with the lines sent so far, and the wallet file.
  const TextRpcClient& rpc() const { return _rpc; }
  const WalletStore& store() const { return _store; }

  // --- Reading: none of these writes the wallet file or takes its lock. ---

  // The stored record, sealed or not; sends nothing and asks for nothing.
  WalletRecord show();
  // The node's reply line, unchanged (an "error:" reply is a result here).
  std::string getinfo();
  // Without an address, the wallet's own (the wallet is loaded); a given
  // address is used unchanged, even when empty. Returns the reply unchanged.
  std::string balance(std::optional<std::string> address = std::nullopt);
  std::string fee_info();
  // As balance, but waits up to a day: mining a block takes as long as it
  // takes.
  std::string mine(std::optional<std::string> address = std::nullopt);

  // --- Keys ---

  // The backend, created on first need; a failed creation (no liboqs, a
  // missing entry point) throws and leaves none, so the next call searches
  // again.
  LiboqsMlDsa87& _oqs_backend();
  // A new key pair from the key generator, else liboqs. Core dumps are
  // forbidden first: the process holds a private key from here on.
  WalletRecord generate_keys();
  // Creates the wallet under the writer lock and returns the record saved.
  // Refuses an existing wallet without force ("wallet already exists: PATH
  // (pass --force to overwrite)"), checked before the keys are generated and
  // again once the lock is held; refuses a generated record that is not
  // ML-DSA-87 or whose address does not commit to its key. With encrypt, the
  // private key is sealed with a new passphrase (asked before the lock is
  // taken). On any failure the wallet file is neither created nor changed
  // (missing parent directories and the lock file beside it may be).
  WalletRecord create(bool force = false, bool encrypt = false);

  // The record's private key as hex: a plain wallet's own, or a sealed
  // wallet's, opened with the passphrase ("wrong passphrase or damaged wallet
  // file" otherwise). From then on no RPC line that holds it is sent.
  SecretString private_key_of(const WalletRecord& record);
  // Under the writer lock: seals a plain wallet's key with a new passphrase,
  // or gives a sealed one a new passphrase (the old one first); returns the
  // record saved. On failure the file keeps its old form.
  WalletRecord encrypt_wallet();
  // Under the writer lock: turns a sealed wallet back into the plain form
  // and returns the record saved; "wallet is not sealed: PATH" for a plain
  // one. On failure the file keeps its old form.
  WalletRecord decrypt_wallet();

  // --- Sending (defined in send_flow.cc) ---

  // The node's recommended_min_fee, never below 0 (a missing field is 0);
  // WalletError when it is not an integer.
  std::int64_t recommended_fee();
  // The signature of message as hex, from the signer, else liboqs.
  std::string sign_local(const std::string& private_key_hex, std::string_view message);
  // Sends amount to to_addr under the writer lock: the node builds the
  // transaction, the wallet signs its sign_hash locally, the node accepts
  // the signed transaction; returns the acceptance reply. fee, when absent,
  // is the node's recommendation. A nonce the node rejects is followed by the
  // next, SEND_ATTEMPTS tries in all, starting from start_nonce when given
  // (to recover a wallet that is ahead of or behind the chain), else from
  // the wallet's next_nonce. Any other "error:" reply throws it as a
  // WalletError.
  //
  // Every failure before the node accepted leaves the wallet file as it was.
  // After acceptance the file's next_nonce becomes the accepted nonce + 1;
  // when that cannot be stored, throws AcceptedButUnsaved carrying the
  // reply: the transfer has happened and the file still holds the old
  // nonce.
  std::string send(const std::string& to_addr, std::int64_t amount, std::optional<std::int64_t> fee = std::nullopt,
                   std::optional<std::int64_t> start_nonce = std::nullopt);
  // Throws WalletError when any line sent so far holds the private key (in
  // either case) or names a command that would carry it.
  void _assert_no_private_key_on_wire(const std::string& private_key_hex);

  // Lines for standard error about writes that completed but may not be
  // durable; the command's result stands.
  const std::vector<std::string>& warnings() const { return _warnings; }

  // How long a writer waits for the wallet's lock, and where the notice
  // that it is waiting goes (nowhere by default).
  void set_lock_wait(WalletLockWait wait) { _lock_wait = std::move(wait); }
  void set_lock_notice(std::function<void(const std::string&)> notice) { _lock_wait.on_notice = std::move(notice); }

  // The cost of the key derivation for keys sealed from now on; a key
  // already sealed opens with the parameters stored beside it.
  void set_sealing_params(SealingParams params) { _sealing_params = params; }
  const SealingParams& sealing_params() const { return _sealing_params; }

 private:
  std::string own_address_or(std::optional<std::string> address);
  SecretString passphrase(PassphrasePurpose purpose);
  // Seals key_hex into the record with a new passphrase and drops the
  // record's plain private key.
  void seal_into(WalletRecord& record, std::string_view key_hex);
  // Loads the wallet and, from then on, keeps its private key off every
  // RPC line.
  WalletRecord load_wallet();
  void store_next_nonce(WalletRecord& wallet, std::int64_t accepted, const std::string& reply);
  void note(const SaveOutcome& outcome);
  // Takes the wallet's writer lock unless this client holds it already. It
  // is kept until the client goes away, after the run has printed its
  // result, so that the order in which runs print is the order in which
  // their records were stored.
  void hold_write_lock(bool create_parents);
  // Before the writer lock is taken: opens a sealed wallet's key (asking
  // for its passphrase) and, with new_passphrase, asks for the new one, so
  // that no other writer waits while the user types, a slow passphrase
  // source answers or the key derivation runs, and a wrong passphrase is
  // known before a new one is asked for.
  void _open_before_locking(bool new_passphrase);
  // The record's private key, as private_key_of gives it; a key opened
  // before the lock serves when the record's key lines are still the ones
  // it was opened from.
  SecretString _private_key_under_lock(const WalletRecord& record);

  TextRpcClient& _rpc;
  WalletStore& _store;
  KeygenFn _keygen;
  SignerFn _signer;
  std::optional<std::string> _liboqs_path;
  PassphraseFn _passphrase;
  std::unique_ptr<LiboqsMlDsa87> _oqs;
  std::vector<std::string> _warnings;
  std::optional<WalletWriteLock> _write_lock;
  WalletLockWait _lock_wait;
  // Opened or asked for ahead of the lock, each used once.
  struct EarlyKey {
    WalletRecord from;
    SecretString key;
  };
  std::optional<EarlyKey> _early_key;
  std::optional<SecretString> _early_seal;
  SealingParams _sealing_params = DEFAULT_SEALING_PARAMS;
};

}  // namespace talvorn
