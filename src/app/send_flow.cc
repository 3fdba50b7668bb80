// The send flow: the node builds the transaction and returns the hash to
// sign, the wallet signs it locally, the node accepts the signed transaction.
// The private key never leaves the process: the signature is checked before
// it goes out, and the whole RPC history after the submission.

#include "app/send_flow.h"

#include "common/errors.h"
#include "rpc/node_reply.h"

namespace talvorn {

// After acceptance the transfer has happened: a failure to store the next
// nonce is reported with the reply, never as a plain failure.
std::string SendFlow::send(const std::string& to_addr, std::int64_t amount, std::optional<std::int64_t> fee,
                           std::optional<std::int64_t> start_nonce) {
  // The one copy of the key in lower case: it signs, and the guards look for it.
  std::shared_ptr<const SecretString> lower_key;
  std::optional<AgentClient> agent;
  TransferPlan plan = _core.plan({to_addr, amount, fee, start_nonce}, [&] {
    // A fee that will be refused is refused before a sealed key's
    // derivation runs, once the file has been read, as for a plain wallet.
    if (fee && *fee < 0 && _state.store.exists()) {
      static_cast<void>(_state.store.load_public());
      throw WalletError("fee must be >= 0");
    }
    // Taken before the load: a writer that ran between the load and the
    // save would otherwise have its record replaced by this one's stale copy.
    _custody.open_before_locking(false, KeyUse::SIGN);
    // A sealed wallet's agent signs in place of the passphrase.
    agent = _custody.take_agent();
    _state.hold_write_lock(false);
    WalletRecord wallet = _state.load_wallet();
    // A sealed key is opened before the node hears anything; the agent's
    // checks its own key before each signature.
    if (agent && wallet.sealed) return wallet;
    agent.reset();
    lower_key = _custody.private_key_under_lock(wallet, KeyUse::SIGN);
    return wallet;
  });
  std::string accepted;
  _core.run_nonce_attempts(
      plan, "send failed", [&](const BuiltTransaction& built, std::int64_t nonce) -> std::optional<std::string> {
        // A scheme the node proves is pinned in the record, which is saved with
        // the next nonce once the node accepts: a failed send changes no file.
        _core.vouch_for(plan.wallet, plan.transfer_at(nonce), built.sign_hash, built.scheme,
                        {NODE_HASH_MISMATCH, "nothing was signed"});
        const std::string signature =
            agent ? _core.sign_by_agent(*agent, plan.transfer_at(nonce), built.sign_hash, built.scheme,
                                        SignatureUse::SEND)
                  : _core.sign_checked(*lower_key, plan.wallet.public_key, built.sign_hash, SignatureUse::SEND);
        const TransactionFile paid = plan.transaction_at(nonce, built.sign_hash, std::nullopt);
        _recorder.record_submitting(paid, "", built.txid);
        // The guard still refuses the commands that would carry a key.
        std::string reply = _core.submit_signed(plan.fields, nonce, signature,
                                                lower_key ? std::string_view(lower_key->str()) : std::string_view());
        if (reply.starts_with("error:")) {
          _recorder.record(JournalEvent::REFUSED, paid, "", {{"reply", journal_reply(reply)}});
          if (is_nonce_error(reply)) return reply;
          throw WalletError(reply);
        }
        _state.outcome.accepted = paid;
        _recorder.record_acceptance(paid, "", reply, [&] { _core.store_next_nonce(plan.wallet, nonce, reply); });
        accepted = std::move(reply);
        return std::nullopt;
      });
  return accepted;
}

}  // namespace talvorn
