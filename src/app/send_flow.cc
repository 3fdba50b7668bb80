// The send flow: the node builds the transaction and returns the hash to
// sign, the wallet signs it locally, the node accepts the signed transaction.
// The private key never leaves the process: the signature is checked before
// it goes out, and the whole RPC history after the submission.

#include <algorithm>
#include <array>

#include "app/wallet_client.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/integer.h"
#include "common/secret.h"
#include "common/text.h"
#include "rpc/parse_kv.h"
#include "storage/sign_hash_scheme.h"

namespace talvorn {
namespace {

bool contains_key(std::string_view text, const SecretString& lower_key) {
  return contains_ignoring_case(text, lower_key.str());
}

// Whitespace as Unicode defines it, read from UTF-8: a recipient that holds
// any would be split into several words on the line.
bool contains_whitespace(std::string_view text) {
  static constexpr std::array<std::string_view, 18> UNICODE_SPACES = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F"};
  if (std::any_of(text.begin(), text.end(), is_space)) return true;
  if (text.find("\xE3\x80\x80") != std::string_view::npos) return true;
  return std::any_of(UNICODE_SPACES.begin(), UNICODE_SPACES.end(),
                     [&](std::string_view space) { return text.find(space) != std::string_view::npos; });
}

// A node's text in a message: at most 64 characters, printable ASCII only,
// so that a hostile reply cannot fill or drive the user's terminal.
std::string shown_excerpt(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 64)) shown += c > 0x20 && c < 0x7f ? c : '?';
  return text.size() > 64 ? shown + "..." : shown;
}

}  // namespace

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

namespace {

std::int64_t next_after(std::int64_t nonce) {
  if (nonce == INT64_MAX) throw WalletError("nonce " + std::to_string(nonce) + " has no successor in 64 bits");
  return nonce + 1;
}

}  // namespace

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
  const SecretString key = ascii_lower_secret(private_key_hex);
  // The request line was trimmed as a whole, so a token with blanks around
  // it begins the line without them.
  const std::string_view token = trim(_rpc.token);
  for (const std::string& line : _rpc.sent) {
    if (contains_key(line, key)) throw WalletError("private key leaked onto the TEXT RPC line");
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

void WalletClient::_check_transfer(const std::string& to_addr, std::int64_t amount) {
  if (amount <= 0) throw WalletError("amount must be > 0");
  if (to_addr.empty() || contains_whitespace(to_addr)) throw WalletError("recipient address is invalid");
}

std::int64_t WalletClient::_fee_to_use(std::optional<std::int64_t> fee) {
  const std::int64_t fee_used = fee ? *fee : recommended_fee();
  if (fee_used < 0) throw WalletError("fee must be >= 0");
  return fee_used;
}

std::string WalletClient::_transfer_fields(const WalletRecord& wallet, const std::string& to_addr, std::int64_t amount,
                                           std::int64_t fee) {
  return wallet.address + " " + wallet.public_key + " " + to_addr + " " + std::to_string(amount) + " " +
         std::to_string(fee) + " ";
}

std::int64_t WalletClient::_first_nonce(const WalletRecord& wallet, std::optional<std::int64_t> start_nonce) {
  return start_nonce ? *start_nonce : std::max<std::int64_t>(wallet.next_nonce, 1);
}

std::int64_t WalletClient::_nonce_after(std::int64_t nonce) { return next_after(nonce); }

std::optional<WalletClient::BuiltTransaction> WalletClient::_build_sign_hash(const std::string& fields,
                                                                             std::int64_t nonce,
                                                                             std::string& last_error) {
  const std::string built = _rpc.call("tx_build " + fields + std::to_string(nonce));
  if (built.starts_with("error:")) {
    if (built.find("nonce") == std::string::npos) throw WalletError(built);
    last_error = built;
    return std::nullopt;
  }
  const auto kv = parse_kv(built);
  auto hash = kv.find("sign_hash");
  if (hash == kv.end() || hash->second.empty()) throw WalletError("tx_build did not return sign_hash: " + built);
  auto scheme = kv.find("sign_hash_scheme");
  auto txid = kv.find("txid");
  return BuiltTransaction{hash->second, scheme == kv.end() ? std::nullopt : std::optional(scheme->second),
                          txid == kv.end() ? "" : txid->second};
}

bool WalletClient::_vouch_for(WalletRecord& wallet, const TransferFields& transfer, std::string_view sign_hash,
                              const std::optional<std::string>& scheme, const SignHashRefusal& refusal) {
  if (proves(transfer, sign_hash, scheme, refusal)) {
    if (!wallet.sign_hash_scheme) wallet.sign_hash_scheme = *scheme;
    return true;
  }
  const std::string named = scheme ? "a sign_hash_scheme this wallet does not know" : "no sign_hash_scheme";
  if (wallet.sign_hash_scheme && !_blind_sign) {
    throw WalletError("the node no longer proves what it asks to sign: it names " + named +
                      ", where this wallet has seen " + *wallet.sign_hash_scheme +
                      " proved (pass --blind-sign to trust its sign_hash this once); " + std::string(refusal.undone));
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
  _check_transfer(to_addr, amount);
  // Taken before the load: a writer that ran between the load and the save
  // would otherwise have its record replaced by this one's stale copy.
  _open_before_locking(false);
  _hold_write_lock(false);
  WalletRecord wallet = _load_wallet();
  // A sealed key is opened before the node hears anything. The one copy of
  // the key in lower case: it signs, and the guards look for it.
  const std::shared_ptr<const SecretString> lower_key = _private_key_under_lock(wallet);
  if (to_addr == wallet.address) throw WalletError("refusing to send to the same address");
  const std::int64_t fee_used = _fee_to_use(fee);

  const std::string fields = _transfer_fields(wallet, to_addr, amount, fee_used);
  std::string last_error = "send failed";
  std::int64_t nonce = _first_nonce(wallet, start_nonce);
  for (int attempt = 0; attempt < SEND_ATTEMPTS; ++attempt) {
    if (attempt > 0) nonce = next_after(nonce);
    const std::optional<BuiltTransaction> built = _build_sign_hash(fields, nonce, last_error);
    if (!built) continue;
    // A scheme the node proves is pinned in the record, which is saved with
    // the next nonce once the node accepts: a failed send changes no file.
    const TransferFields transfer{wallet.network, wallet.address, wallet.public_key, to_addr, amount, fee_used, nonce};
    _vouch_for(wallet, transfer, built->sign_hash, built->scheme, {NODE_HASH_MISMATCH, "nothing was signed"});
    const std::string& sign_hash = built->sign_hash;

    // The node's sign_hash text itself is the message, not bytes decoded from it.
    std::string signature = sign_local(lower_key->str(), sign_hash);
    if (signature.starts_with("pq=")) signature.erase(0, 3);
    if (contains_key(signature, *lower_key)) {
      throw WalletError("refusing to continue: signature unexpectedly contains the private key");
    }
    _check_own_signature(wallet.public_key, sign_hash, signature);

    std::string reply = _submit_signed(fields, nonce, signature, lower_key->str());
    const TransactionFile paid{wallet.network, wallet.algorithm, wallet.address, wallet.public_key,
                               to_addr,        amount,           fee_used,       nonce,
                               sign_hash,      std::nullopt,     std::nullopt};
    if (reply.starts_with("error:")) {
      if (reply.find("nonce") == std::string::npos) {
        _record(JournalEvent::REFUSED, paid, "", {{"reply", journal_reply(reply)}});
        throw WalletError(reply);
      }
      last_error = reply;
      continue;
    }
    _record_acceptance(paid, "", reply, [&] { _store_next_nonce(wallet, nonce, reply); });
    return reply;
  }
  throw WalletError(last_error);
}

void WalletClient::_check_own_signature(const std::string& public_key, std::string_view message,
                                        const std::string& signature) {
  if (_signer) return;
  const LiboqsMlDsa87& oqs = oqs_backend();
  if (!oqs.can_verify()) {
    _warn_once("liboqs library " + oqs.library_name() +
               " lacks OQS_SIG_verify: the signature was sent without being checked first");
    return;
  }
  if (!oqs.verify(public_key, message, signature)) {
    throw WalletError("refusing to send a signature that does not verify under the wallet's public key");
  }
}

void WalletClient::_store_next_nonce(WalletRecord& wallet, std::int64_t accepted, const std::string& reply,
                                     std::string_view next_command) {
  wallet.next_nonce = next_after(accepted);
  try {
    _note(_store.save(wallet, *_write_lock));
  } catch (const WalletError& e) {
    throw AcceptedButUnsaved(reply, accepted, e.what(), next_command);
  } catch (const std::system_error& e) {
    throw AcceptedButUnsaved(reply, accepted, e.what(), next_command);
  } catch (const ValueError& e) {
    throw AcceptedButUnsaved(reply, accepted, e.what(), next_command);
  }
}

}  // namespace talvorn
