/*
 * Turns a transfer request into a plan, then takes that plan through building, signing, checking
 * and sending, one nonce at a time. TransferCore::plan fixes everything but the nonce;
 * run_nonce_attempts has the node build each try and hands the sign_hash to the caller's attempt
 * function, for which the signing, vouching and submitting methods here are the steps. A refused
 * nonce leads to the next try, while other failures leave as exceptions. Settings, connection,
 * store, signing backend and outcome are shared through _state. Once the node has accepted a
 * transfer, a failed save is reported as AcceptedButUnsaved, so that it cannot pass for a failed
 * send.
 */
#include "app/transfer_core.h"

#include <algorithm>
#include <iterator>

#include "app/wire_guard.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/integer.h"
#include "common/text.h"
#include "rpc/node_reply.h"
#include "rpc/parse_kv.h"

namespace talvorn {
namespace {

// Whitespace as Unicode defines it, read from UTF-8: a recipient that holds
// any would be split into several words on the line.
bool contains_whitespace(std::string_view text) {
  static constexpr std::string_view UNICODE_SPACES[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (std::any_of(text.begin(), text.end(), is_space)) return true;
  // A space encoded in several bytes has no single byte that is_space could recognise, so each
  // sequence is searched for as a whole.
  return std::any_of(std::begin(UNICODE_SPACES), std::end(UNICODE_SPACES),
                     [&](std::string_view space) { return text.find(space) != std::string_view::npos; });
}

// Before the wallet is read: these need neither the file nor the node.
void check_transfer(const std::string& to_addr, std::int64_t amount) {
  if (amount <= 0) throw WalletError("amount must be > 0");
  if (to_addr.empty() || contains_whitespace(to_addr)) throw WalletError("recipient address is invalid");
}

std::int64_t next_after(std::int64_t nonce) {
  // Tested before the addition, because signed overflow is undefined in C++. INT64_MAX can itself
  // be tried as a nonce; it only has nothing after it.
  if (nonce == INT64_MAX) throw WalletError("nonce " + std::to_string(nonce) + " has no successor in 64 bits");
  return nonce + 1;
}

}  // namespace

TransferFields TransferPlan::transfer_at(std::int64_t nonce) const {
  // The values are matched to members by position, and amount, fee and nonce are all integers, so
  // a swap would compile unnoticed.
  return {wallet.network, wallet.address, wallet.public_key, to, amount, fee, nonce};
}

TransactionFile TransferPlan::transaction_at(std::int64_t nonce, const std::string& sign_hash,
                                             std::optional<std::string> scheme) const {
  return {wallet.network, wallet.algorithm, wallet.address, wallet.public_key, to, amount, fee,
          nonce,          sign_hash,        std::nullopt,   std::move(scheme)};
}

// Goes from local to remote: the request is checked, the wallet loaded and compared with the
// recipient, and only then may the node be asked for a fee.
TransferPlan TransferCore::plan(const TransferRequest& request, const std::function<WalletRecord()>& load) {
  check_transfer(request.to, request.amount);
  WalletRecord wallet = load();
  if (request.to == wallet.address) throw WalletError("refusing to send to the same address");
  const std::int64_t fee = _fee_to_use(request.fee);
  // Comes after the fee is settled, so that the hook sees the amount that will really be paid. Its
  // result is not used: it can stop the transfer only by throwing.
  if (_state.settings.approve_payee) _state.settings.approve_payee(wallet, request.to, request.amount, fee);
  std::string fields = transfer_fields(wallet, request.to, request.amount, fee);
  // A start_nonce in the request is taken as given. Otherwise the wallet's next_nonce counts,
  // raised to at least 1: a stored 0 starts at 1, a stored 7 at 7.
  const std::int64_t first_nonce =
      request.start_nonce ? *request.start_nonce : std::max<std::int64_t>(wallet.next_nonce, 1);
  // The wallet is moved away here, which is why fields and first_nonce, both read from it, are
  // worked out beforehand.
  return {std::move(wallet), request.to, request.amount, fee, std::move(fields), first_nonce};
}

std::string TransferCore::transfer_fields(const WalletRecord& wallet, const std::string& to_addr, std::int64_t amount,
                                          std::int64_t fee) {
  // The trailing space is part of the contract: _build_sign_hash and submit_signed append the
  // nonce directly. Amount 500 and fee 2 end the text with "500 2 ", and nonce 7 makes that "500 2
  // 7".
  return wallet.address + " " + wallet.public_key + " " + to_addr + " " + std::to_string(amount) + " " +
         std::to_string(fee) + " ";
}

// A fee the user gave is theirs to pay; one the node chose is capped, since
// nothing the node says (its min_fee included) shows that it is honest.
std::int64_t TransferCore::_fee_to_use(std::optional<std::int64_t> fee) {
  if (fee) {
    if (*fee < 0) throw WalletError("fee must be >= 0");
    return *fee;
  }
  const std::int64_t recommended = recommended_fee();
  // A fee equal to the ceiling passes: with max_fee 100, a recommended 100 is paid and 101 is
  // refused. It is not lowered to the ceiling.
  if (recommended > _state.settings.max_fee) {
    const std::string asked = std::to_string(recommended);
    throw WalletError("the node asks a fee of " + asked + ", above the ceiling of " +
                      std::to_string(_state.settings.max_fee) +
                      " (--max-fee or TALVORN_MAX_FEE); to pay it on purpose, pass --fee " + asked);
  }
  return recommended;
}

// The attempt function returns nothing when it is done and an error text when the nonce was
// refused; any other failure it must throw. Each refusal replaces last_error, so the final throw
// reports the latest one.
void TransferCore::run_nonce_attempts(const TransferPlan& plan, std::string failure, const AttemptFn& attempt) {
  std::string last_error = std::move(failure);
  std::int64_t nonce = plan.first_nonce;
  for (int i = 0; i < SEND_ATTEMPTS; ++i) {
    // Advanced at the start of a round, so that a refusal while building moves on too, and the
    // last failed try asks for no successor. From first_nonce 5 the tries are 5, 6, 7 and so on,
    // up to SEND_ATTEMPTS of them.
    if (i > 0) nonce = next_after(nonce);
    const std::optional<BuiltTransaction> built = _build_sign_hash(plan.fields, nonce, last_error);
    if (!built) continue;
    std::optional<std::string> nonce_error = attempt(*built, nonce);
    if (!nonce_error) return;
    last_error = std::move(*nonce_error);
  }
  throw WalletError(last_error);
}

std::optional<BuiltTransaction> TransferCore::_build_sign_hash(const std::string& fields, std::int64_t nonce,
                                                               std::string& last_error) {
  const std::string built = _state.rpc.call("tx_build " + fields + std::to_string(nonce));
  // Comes before the general error test, which would throw on a nonce refusal that starts with
  // "error:" and so end the retries.
  if (is_nonce_error(built)) {
    last_error = built;
    return std::nullopt;
  }
  if (built.starts_with("error:")) throw WalletError(built);
  const auto kv = parse_kv(built);
  auto hash = kv.find("sign_hash");
  if (hash == kv.end() || hash->second.empty()) throw WalletError("tx_build did not return sign_hash: " + built);
  // A missing scheme stays nullopt rather than becoming empty text, because vouch_for treats a
  // node that names no scheme differently from one that names an unknown scheme.
  auto scheme = kv.find("sign_hash_scheme");
  auto txid = kv.find("txid");
  return BuiltTransaction{hash->second, scheme == kv.end() ? std::nullopt : std::optional(scheme->second),
                          txid == kv.end() ? "" : txid->second};
}

std::string TransferCore::sign_checked(const SecretString& lower_key, const std::string& public_key,
                                       std::string_view sign_hash, SignatureUse use) {
  // The node's sign_hash text itself is the message, not bytes decoded from it.
  std::string signature = _state.backend.sign(lower_key.str(), sign_hash);
  // The bare signature is what gets verified and returned: "pq=ab12" becomes "ab12".
  if (signature.starts_with("pq=")) signature.erase(0, 3);
  // Runs before the signature is returned for sending, and ignores case because the same hex can
  // be written in either.
  if (contains_ignoring_case(signature, lower_key.str())) {
    throw WalletError("refusing to continue: signature unexpectedly contains the private key");
  }
  // Only SEND has the exceptions of _check_own_signature; for any other use, verify must return
  // true or nothing is returned.
  if (use == SignatureUse::SEND) {
    _check_own_signature(public_key, sign_hash, signature);
  } else if (!_state.backend.oqs().verify(public_key, sign_hash, signature)) {
    throw WalletError("the new signature does not verify with the wallet's public key: nothing was written");
  }
  return signature;
}

std::string TransferCore::sign_by_agent(const AgentClient& agent, const TransferFields& transfer,
                                        std::string_view sign_hash, const std::optional<std::string>& scheme,
                                        SignatureUse use) {
  // The agent gets the transfer's fields beside the hash, and the blind_sign setting. No private
  // key is at hand here, so the signature cannot be searched for one as in sign_checked.
  std::string signature = agent.sign({.wallet = agent.wallet(),
                                      .network = std::string(transfer.network),
                                      .from = std::string(transfer.from),
                                      .public_key = std::string(transfer.public_key),
                                      .to = std::string(transfer.to),
                                      .amount = transfer.amount,
                                      .fee = transfer.fee,
                                      .nonce = transfer.nonce,
                                      .sign_hash = std::string(sign_hash),
                                      .scheme = scheme,
                                      .blind_sign = _state.settings.blind_sign});
  const std::string public_key(transfer.public_key);
  if (use == SignatureUse::SEND) {
    _check_own_signature(public_key, sign_hash, signature);
  } else if (!_state.backend.oqs().verify(public_key, sign_hash, signature)) {
    throw WalletError("the agent's signature does not verify with the wallet's public key: nothing was written");
  }
  return signature;
}

void TransferCore::_check_own_signature(const std::string& public_key, std::string_view message,
                                        const std::string& signature) {
  if (_state.backend.signer_given) return;
  const LiboqsMlDsa87& oqs = _state.backend.oqs();
  // A library that cannot verify does not block the send, it only causes a warning; a check that
  // was made and failed does block it.
  if (!oqs.can_verify()) {
    _state.warn_once("liboqs library " + oqs.library_name() +
                     " lacks OQS_SIG_verify: the signature was sent without being checked first");
    return;
  }
  if (!oqs.verify(public_key, message, signature)) {
    throw WalletError("refusing to send a signature that does not verify under the wallet's public key");
  }
}

void TransferCore::store_next_nonce(WalletRecord& wallet, std::int64_t accepted, const std::string& reply,
                                    std::string_view next_command) {
  wallet.next_nonce = next_after(accepted);
  try {
    _state.note(_state.store.save(wallet, _state.lock()));
  } catch (const Error& e) {
    // Carries the node's reply along, so that the caller can still show the result of a transfer
    // that has happened.
    throw AcceptedButUnsaved(reply, accepted, e.what(), next_command);
  }
}

std::int64_t TransferCore::recommended_fee() {
  const auto kv = parse_kv(_state.rpc.call("fee_info"));
  auto it = kv.find("recommended_min_fee");
  // A missing field counts as 0, but one that is present and not an integer is refused. A negative
  // value is raised to 0 below.
  std::optional<std::int64_t> fee = parse_int64(it == kv.end() ? "0" : it->second);
  if (!fee) throw WalletError("fee_info returned a non-integer recommended_min_fee");
  return std::max<std::int64_t>(*fee, 0);
}

bool TransferCore::vouch_for(WalletRecord& wallet, const TransferFields& transfer, std::string_view sign_hash,
                             const std::optional<std::string>& scheme, const SignHashRefusal& refusal) {
  if (proves(transfer, sign_hash, scheme, refusal)) {
    // Relies on proves being true only when a scheme was given. The first proved scheme is
    // recorded in the caller's record, not yet in the file; one already there is kept.
    if (!wallet.sign_hash_scheme) wallet.sign_hash_scheme = *scheme;
    return true;
  }
  const std::string named = scheme ? unknown_scheme_named(*scheme) : "no sign_hash_scheme";
  // Once a scheme has been proved for this wallet, leaving it out is refused as well. Without this
  // test, a node could drop the name and fall through to the unchecked case below.
  if (wallet.sign_hash_scheme && !_state.settings.blind_sign) {
    throw WalletError("the node no longer proves what it asks to sign: it names " + named +
                      ", where this wallet has seen " + *wallet.sign_hash_scheme +
                      " proved (pass --blind-sign to trust its sign_hash this once); " + std::string(refusal.undone));
  }
  // Only a node that names no scheme at all is trusted as the RPC always
  // trusted it: a scheme named but unknown may be a newer one, or a hostile
  // node's way past the check, and the wallet cannot tell which.
  if (scheme && !_state.settings.blind_sign) {
    throw WalletError(std::string(refusal.source) + " names " + named +
                      ", so its sign_hash cannot be checked (pass --blind-sign to trust its sign_hash this once); " +
                      std::string(refusal.undone));
  }
  if (_state.settings.blind_sign) {
    _state.warn_once("--blind-sign: the sign_hash came with " + named +
                     ", so it was not checked against the transaction's fields");
  }
  // False means going on unproved: either blind_sign allowed it, or the node names no scheme and
  // the wallet has none recorded.
  return false;
}

std::string TransferCore::submit_signed(const std::string& fields, std::int64_t nonce, const std::string& signature,
                                        std::string_view private_key_hex) {
  // The fields and nonce must be the ones given to tx_build, since the signature was made over the
  // hash of that transaction.
  std::string reply = _state.rpc.call("sendtx_signed_hash " + fields + std::to_string(nonce) + " " + signature);
  assert_no_private_key_on_wire(_state.rpc, private_key_hex);
  // Silence is not acceptance: taking it for one would move next_nonce ahead
  // of the chain.
  if (reply.empty()) throw WalletError("node closed the connection without answering sendtx_signed_hash");
  // Only silence is refused here. A reply that reports an error is returned like any other, and
  // the caller must tell the two apart.
  return reply;
}

void TransferCore::pin_scheme(const WalletRecord& wallet) {
  try {
    // Locked before loading, so that no other writer's change can fall between the load and the
    // save and be overwritten.
    _state.hold_write_lock(false);
    WalletRecord current = _state.store.load();
    // Another writer may have replaced the wallet meanwhile: pin only the
    // wallet whose transfer was proved.
    if (current.public_key != wallet.public_key || current.sign_hash_scheme) return;
    // Only the scheme is copied into the freshly loaded record: the caller's copy may be older,
    // and saving it whole could put back an outdated next_nonce.
    current.sign_hash_scheme = wallet.sign_hash_scheme;
    _state.note(_state.store.save(current, _state.lock()));
  } catch (const std::exception& e) {
    // A failure to record the scheme becomes a warning, for any standard exception, so that it
    // does not turn the transfer's own result into an error.
    _state.outcome.warnings.push_back("the wallet file could not record that the node proves its sign_hash with " +
                                      wallet.sign_hash_scheme.value_or("") + " (" + e.what() + ")");
  }
}

}  // namespace talvorn
