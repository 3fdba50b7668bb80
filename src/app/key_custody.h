#pragma once
// Key custody: loading, unsealing and holding the wallet's private key, and
// changing the form it is kept in (sealed with a passphrase or plain). A key
// is opened once per run and shared with the RPC client's guard, so that no
// line that holds it is ever sent.

#include <memory>
#include <optional>
#include <utility>

#include "app/agent_client.h"
#include "app/client_state.h"
#include "app/passphrase_source.h"
#include "common/secret.h"
#include "storage/key_sealing.h"

namespace talvorn {

// What an opened key is for: converting the wallet's form, or signing (a
// sealed key opened to sign finds liboqs first).
enum class KeyUse { CONVERT, SIGN };

class KeyCustody {
 public:
  // Without passphrase, passphrases are asked for on the terminal.
  KeyCustody(ClientState& state, PassphraseFn passphrase) : _state(state), _passphrase(std::move(passphrase)) {}

  // As WalletClient::private_key_of.
  std::shared_ptr<const SecretString> private_key_of(const WalletRecord& record, KeyUse use = KeyUse::CONVERT);
  // Before the writer lock is taken: opens a sealed wallet's key (asking
  // for its passphrase; to sign, its agent serves instead when one answers:
  // take_agent) and, with new_passphrase, asks for the new one, so
  // that no other writer waits while the user types, a slow passphrase
  // source answers or the key derivation runs, and a wrong passphrase is
  // known before a new one is asked for.
  void open_before_locking(bool new_passphrase, KeyUse use = KeyUse::CONVERT);
  // The record's private key, as private_key_of gives it; a key opened
  // before the lock serves when the record's key lines are still the ones
  // it was opened from.
  std::shared_ptr<const SecretString> private_key_under_lock(const WalletRecord& record, KeyUse use = KeyUse::CONVERT);
  // The agent that holds the key of record, this wallet file's, when it is
  // sealed and one answers: it signs in place of the passphrase. A plain or
  // watch-only wallet never asks one; an agent's place that fails its
  // checks costs a warning, and the passphrase is asked as without an agent.
  std::optional<AgentClient> agent_for(const WalletRecord& record);
  // The agent that open_before_locking found for KeyUse::SIGN in place of
  // opening the key, once.
  std::optional<AgentClient> take_agent() { return std::exchange(_agent, std::nullopt); }
  // Seals key_hex into the record with a new passphrase and drops the
  // record's plain private key.
  void seal_into(WalletRecord& record, std::string_view key_hex);

  // As WalletClient::encrypt_wallet and decrypt_wallet.
  WalletRecord encrypt_wallet();
  WalletRecord decrypt_wallet();

 private:
  SecretString _ask_passphrase(PassphrasePurpose purpose);
  // A lower-case copy of a plain key, shared with the RPC guard: the one the
  // guard took when the wallet was loaded, when it is this key, so that a
  // send holds one copy of the key rather than two.
  std::shared_ptr<const SecretString> _lower_copy_of(std::string_view private_key_hex);

  ClientState& _state;
  PassphraseFn _passphrase;
  // Opened or asked for ahead of the lock, each used once.
  struct EarlyKey {
    WalletRecord from;
    std::shared_ptr<const SecretString> key;
  };
  std::optional<EarlyKey> _early_key;
  std::optional<SecretString> _early_seal;
  std::optional<AgentClient> _agent;
};

}  // namespace talvorn
