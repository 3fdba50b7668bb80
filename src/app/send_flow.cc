// The send flow: the node builds the transaction and returns the hash to
// sign, the wallet signs it locally, the node accepts the signed transaction.
// The private key never leaves the process: the signature is checked before
// it goes out, and the whole RPC history after the submission.

#include <algorithm>
#include <optional>

#include "app/wallet_client.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/integer.h"
#include "common/secret.h"
#include "common/text.h"
#include "rpc/node_reply.h"
#include "rpc/parse_kv.h"
#include "storage/sign_hash_scheme.h"

namespace talvorn {
namespace {

// A node's text in a message: at most 64 characters, printable ASCII only,
// so that a hostile reply cannot fill or drive the user's terminal.
std::string shown_excerpt(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 64)) shown += c > 0x20 && c < 0x7f ? c : '?';
  return text.size() > 64 ? shown + "..." : shown;
}

}  // namespace

std::string unknown_scheme_named(std::string_view scheme) {
  const std::string named = scheme.empty() ? "an empty sign_hash_scheme" : "sign_hash_scheme " + shown_excerpt(scheme);
  return named + ", which this wallet does not know";
}

bool proves(const TransferFields& transfer, std::string_view sign_hash, const std::optional<std::string>& scheme,
            const SignHashRefusal& refusal) {
  const std::optional<std::string> expected = scheme ? recompute_sign_hash(*scheme, transfer) : std::nullopt;
  if (!expected) return false;
  if (sign_hash != *expected) {
    throw WalletError(std::string(refusal.mismatch) + " (" + *scheme + " gives " + *expected + " for its fields, not " +
                      shown_excerpt(sign_hash) + "); " + std::string(refusal.undone));
  }
  return true;
}

std::int64_t WalletClient::recommended_fee() {
  const auto kv = parse_kv(fee_info());
  auto it = kv.find("recommended_min_fee");
  std::optional<std::int64_t> fee = parse_int64(it == kv.end() ? "0" : it->second);
  if (!fee) throw WalletError("fee_info returned a non-integer recommended_min_fee");
  return std::max<std::int64_t>(*fee, 0);
}

std::string WalletClient::sign_local(std::string_view private_key_hex, std::string_view message) {
  if (!_signer) return oqs_backend().sign(private_key_hex, message);
  // A given signer takes the key as a std::string: a copy for the call only.
  std::string key(private_key_hex);
  std::string signature = _signer(key, message);
  secure_wipe(key);
  return signature;
}

void WalletClient::_assert_no_private_key_on_wire(std::string_view private_key_hex) {
  // Send's shared copy is in lower case already and is searched for as it
  // is; a key in any other case is lowered into a secret buffer first.
  std::optional<SecretString> lowered;
  std::string_view key = private_key_hex;
  if (std::any_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    key = lowered.emplace(ascii_lower_secret(key)).str();
  }
  // The request line was trimmed as a whole, so a token with blanks around
  // it begins the line without them.
  const std::string_view token = trim(_rpc.token());
  for (const std::string& line : _rpc.sent()) {
    if (contains_ignoring_case(line, key)) throw WalletError("private key leaked onto the TEXT RPC line");
    std::string_view rest = line;
    if (!token.empty() && rest.starts_with(token) && rest.size() > token.size() && rest[token.size()] == ' ') {
      rest.remove_prefix(token.size() + 1);
    }
    const std::string_view word = command_word(rest);
    for (std::string_view forbidden : FORBIDDEN_COMMANDS) {
      if (word == forbidden) throw WalletError("refusing insecure RPC command: " + std::string(word));
    }
  }
}

bool WalletClient::_vouch_for(WalletRecord& wallet, const TransferFields& transfer, std::string_view sign_hash,
                              const std::optional<std::string>& scheme, const SignHashRefusal& refusal) {
  if (proves(transfer, sign_hash, scheme, refusal)) {
    if (!wallet.sign_hash_scheme) wallet.sign_hash_scheme = *scheme;
    return true;
  }
  const std::string named = scheme ? unknown_scheme_named(*scheme) : "no sign_hash_scheme";
  if (wallet.sign_hash_scheme && !_blind_sign) {
    throw WalletError("the node no longer proves what it asks to sign: it names " + named +
                      ", where this wallet has seen " + *wallet.sign_hash_scheme +
                      " proved (pass --blind-sign to trust its sign_hash this once); " + std::string(refusal.undone));
  }
  // Only a node that names no scheme at all is trusted as the RPC always
  // trusted it: a scheme named but unknown may be a newer one, or a hostile
  // node's way past the check, and the wallet cannot tell which.
  if (scheme && !_blind_sign) {
    throw WalletError(std::string(refusal.source) + " names " + named +
                      ", so its sign_hash cannot be checked (pass --blind-sign to trust its sign_hash this once); " +
                      std::string(refusal.undone));
  }
  if (_blind_sign) {
    _warn_once("--blind-sign: the sign_hash came with " + named +
               ", so it was not checked against the transaction's fields");
  }
  return false;
}

void WalletClient::_warn_once(const std::string& warning) {
  if (std::find(_warnings.begin(), _warnings.end(), warning) == _warnings.end()) _warnings.push_back(warning);
}

std::string WalletClient::_submit_signed(const std::string& fields, std::int64_t nonce, const std::string& signature,
                                         std::string_view private_key_hex) {
  std::string reply = _rpc.call("sendtx_signed_hash " + fields + std::to_string(nonce) + " " + signature);
  _assert_no_private_key_on_wire(private_key_hex);
  // Silence is not acceptance: taking it for one would move next_nonce ahead
  // of the chain.
  if (reply.empty()) throw WalletError("node closed the connection without answering sendtx_signed_hash");
  return reply;
}

// After acceptance the transfer has happened: a failure to store the next
// nonce is reported with the reply, never as a plain failure.
std::string WalletClient::send(const std::string& to_addr, std::int64_t amount, std::optional<std::int64_t> fee,
                               std::optional<std::int64_t> start_nonce) {
  // The one copy of the key in lower case: it signs, and the guards look for it.
  std::shared_ptr<const SecretString> lower_key;
  TransferPlan plan = _plan_transfer({to_addr, amount, fee, start_nonce}, [&] {
    // A fee that will be refused is refused before a sealed key's
    // derivation runs, once the file has been read, as for a plain wallet.
    if (fee && *fee < 0 && _store.exists()) {
      static_cast<void>(_store.load_public());
      throw WalletError("fee must be >= 0");
    }
    // Taken before the load: a writer that ran between the load and the
    // save would otherwise have its record replaced by this one's stale copy.
    _open_before_locking(false, KeyUse::SIGN);
    _hold_write_lock(false);
    WalletRecord wallet = _load_wallet();
    // A sealed key is opened before the node hears anything.
    lower_key = _private_key_under_lock(wallet, KeyUse::SIGN);
    return wallet;
  });
  std::string accepted;
  _run_nonce_attempts(plan, "send failed",
                      [&](const BuiltTransaction& built, std::int64_t nonce) -> std::optional<std::string> {
                        // A scheme the node proves is pinned in the record, which is saved with
                        // the next nonce once the node accepts: a failed send changes no file.
                        _vouch_for(plan.wallet, plan.transfer_at(nonce), built.sign_hash, built.scheme,
                                   {NODE_HASH_MISMATCH, "nothing was signed"});
                        const std::string signature =
                            _sign_checked(*lower_key, plan.wallet.public_key, built.sign_hash, SignatureUse::SEND);
                        const TransactionFile paid = plan.transaction_at(nonce, built.sign_hash, std::nullopt);
                        _record_submitting(paid, "", built.txid);
                        std::string reply = _submit_signed(plan.fields, nonce, signature, lower_key->str());
                        if (reply.starts_with("error:")) {
                          _record(JournalEvent::REFUSED, paid, "", {{"reply", journal_reply(reply)}});
                          if (is_nonce_error(reply)) return reply;
                          throw WalletError(reply);
                        }
                        _accepted = paid;
                        _record_acceptance(paid, "", reply, [&] { _store_next_nonce(plan.wallet, nonce, reply); });
                        accepted = std::move(reply);
                        return std::nullopt;
                      });
  return accepted;
}

}  // namespace talvorn
