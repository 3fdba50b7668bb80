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
#include "rpc/parse_kv.h"

namespace talvorn {
namespace {

constexpr std::array<std::string_view, 3> kForbiddenCommands = {"sendtx", "sendtx_hash", "sign_message"};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Hex is case-insensitive: the same key in another case is the same leak.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains_key(std::string_view text, const SecretString& lower_key) {
  return !lower_key.str().empty() && lower(text).find(lower_key.str()) != std::string::npos;
}

// Whitespace as Unicode defines it, read from UTF-8: a recipient that holds
// any would be split into several words on the line.
bool contains_whitespace(std::string_view text) {
  static constexpr std::array<std::string_view, 18> kUnicodeSpaces = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F"};
  if (std::any_of(text.begin(), text.end(), is_space)) return true;
  if (text.find("\xE3\x80\x80") != std::string_view::npos) return true;
  return std::any_of(kUnicodeSpaces.begin(), kUnicodeSpaces.end(),
                     [&](std::string_view space) { return text.find(space) != std::string_view::npos; });
}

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

std::string WalletClient::sign_local(const std::string& private_key_hex, std::string_view message) {
  if (_signer) return _signer(private_key_hex, message);
  return _oqs_backend().sign(private_key_hex, message);
}

void WalletClient::_assert_no_private_key_on_wire(const std::string& private_key_hex) {
  const SecretString key(lower(private_key_hex));
  // The request line was trimmed as a whole, so a token with blanks around
  // it begins the line without them.
  const std::string_view token = trim(rpc.token);
  for (const std::string& line : rpc.sent) {
    if (contains_key(line, key)) throw WalletError("private key leaked onto the TEXT RPC line");
    std::string_view rest = line;
    if (!token.empty() && starts_with(rest, token) && rest.size() > token.size() && rest[token.size()] == ' ') {
      rest.remove_prefix(token.size() + 1);
    }
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    std::string_view word = rest.substr(0, std::find_if(rest.begin(), rest.end(), is_space) - rest.begin());
    for (std::string_view forbidden : kForbiddenCommands) {
      if (word == forbidden) throw WalletError("refusing insecure RPC command: " + std::string(word));
    }
  }
}

std::string WalletClient::send(const std::string& to_addr, std::int64_t amount, std::optional<std::int64_t> fee) {
  if (amount <= 0) throw WalletError("amount must be > 0");
  if (to_addr.empty() || contains_whitespace(to_addr)) throw WalletError("recipient address is invalid");
  WalletRecord wallet = store.load();
  if (to_addr == wallet.address) throw WalletError("refusing to send to the same address");
  const std::int64_t fee_used = fee ? *fee : recommended_fee();
  if (fee_used < 0) throw WalletError("fee must be >= 0");

  const SecretString lower_key(lower(wallet.private_key));
  const std::string fields = wallet.address + " " + wallet.public_key + " " + to_addr + " " +
                             std::to_string(amount) + " " + std::to_string(fee_used) + " ";
  std::string last_error = "send failed";
  std::int64_t nonce = std::max<std::int64_t>(wallet.next_nonce, 1);
  for (int attempt = 0; attempt < SEND_ATTEMPTS; ++attempt) {
    if (attempt > 0) nonce = next_after(nonce);
    const std::string built = rpc.call("tx_build " + fields + std::to_string(nonce));
    if (starts_with(built, "error:")) {
      if (built.find("nonce") == std::string::npos) throw WalletError(built);
      last_error = built;
      continue;
    }
    const auto kv = parse_kv(built);
    auto hash = kv.find("sign_hash");
    if (hash == kv.end() || hash->second.empty()) throw WalletError("tx_build did not return sign_hash: " + built);

    // The node's sign_hash text itself is the message, not bytes decoded from it.
    std::string signature = sign_local(wallet.private_key, hash->second);
    if (starts_with(signature, "pq=")) signature.erase(0, 3);
    if (contains_key(signature, lower_key)) {
      throw WalletError("refusing to continue: signature unexpectedly contains the private key");
    }

    const std::string reply = rpc.call("sendtx_signed_hash " + fields + std::to_string(nonce) + " " + signature);
    _assert_no_private_key_on_wire(wallet.private_key);
    // Silence is not acceptance: taking it for one would move next_nonce ahead
    // of the chain, where the retries (which only count up) cannot recover.
    if (reply.empty()) throw WalletError("node closed the connection without answering sendtx_signed_hash");
    if (starts_with(reply, "error:")) {
      if (reply.find("nonce") == std::string::npos) throw WalletError(reply);
      last_error = reply;
      continue;
    }
    wallet.next_nonce = next_after(nonce);
    store.save(wallet);
    return reply;
  }
  throw WalletError(last_error);
}

}  // namespace talvorn
