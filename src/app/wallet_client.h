#pragma once
// Every wallet operation: reads the wallet file through the store, talks to
// the node through the RPC client, reaches liboqs only when a key must be
// generated or a message signed, and asks for a passphrase only when a
// private key must be sealed or unsealed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/functions.h"
#include "common/secret.h"
#include "rpc/text_rpc_client.h"
#include "storage/key_sealing.h"
#include "signer/liboqs_ml_dsa_87.h"
#include "storage/wallet_store.h"

namespace talvorn {

class WalletClient {
 public:
  // Stores its collaborators; loads no library, opens no file, contacts
  // nothing and asks nothing. rpc and store must outlive the client. Without
  // a passphrase function, passphrases are asked for on the terminal.
  WalletClient(TextRpcClient& rpc_, WalletStore& store_, KeygenFn keygen = nullptr, SignerFn signer = nullptr,
               std::optional<std::string> liboqs_path = std::nullopt, PassphraseFn passphrase = nullptr);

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
  // With encrypt, the new private key is sealed with a new passphrase.
  WalletRecord create(bool force = false, bool encrypt = false);

  // The record's private key as hex: a plain wallet's own, or a sealed
  // wallet's, opened with the passphrase. From then on no RPC line that
  // holds it is sent.
  SecretString private_key_of(const WalletRecord& record);
  // Under the writer lock: seals a plain wallet's key with a new passphrase,
  // or gives a sealed one a new passphrase (the old one first); returns the
  // record saved.
  WalletRecord encrypt_wallet();
  // Under the writer lock: turns a sealed wallet back into the plain form;
  // returns the record saved.
  WalletRecord decrypt_wallet();

  std::int64_t recommended_fee();
  std::string sign_local(const std::string& private_key_hex, std::string_view message);
  // start_nonce, when given, replaces the wallet's next_nonce as the first
  // nonce tried (to recover a wallet that is ahead of or behind the chain).
  // When the node accepted but the next nonce could not be stored, throws
  // AcceptedButUnsaved carrying the reply.
  std::string send(const std::string& to_addr, std::int64_t amount, std::optional<std::int64_t> fee = std::nullopt,
                   std::optional<std::int64_t> start_nonce = std::nullopt);
  void _assert_no_private_key_on_wire(const std::string& private_key_hex);

  // Lines for standard error about writes that completed but may not be
  // durable; the command's result stands.
  const std::vector<std::string>& warnings() const { return _warnings; }

  TextRpcClient& rpc;
  WalletStore& store;
  // The cost of the key derivation for keys sealed from now on; a key
  // already sealed opens with the parameters stored beside it.
  SealingParams sealing_params = DEFAULT_SEALING_PARAMS;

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

  KeygenFn _keygen;
  SignerFn _signer;
  std::optional<std::string> _liboqs_path;
  PassphraseFn _passphrase;
  std::unique_ptr<LiboqsMlDsa87> _oqs;
  std::vector<std::string> _warnings;
  std::optional<WalletWriteLock> _write_lock;
};

}  // namespace talvorn
