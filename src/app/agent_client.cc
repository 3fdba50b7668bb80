/*
 * Speaks to a wallet's agent over a socket: _ask sends one line and parses the one line that comes
 * back. A client comes from find, which hands one out only after the agent's status names the same
 * wallet path. The calls on that client then turn a missing reply or a refusal into a WalletError.
 */
#include "app/agent_client.h"

#include "app/agent_socket.h"
#include "common/errors.h"

namespace talvorn {
namespace {

// An answer takes a signature and a journal line's sync; a status nothing.
constexpr int STATUS_TIMEOUT_MS = 5000;
constexpr int SIGN_TIMEOUT_MS = 15000;

}  // namespace

std::optional<AgentClient> AgentClient::find(const std::string& wallet_path, std::string_view address) {
  std::string wallet = agent_wallet_path(wallet_path);
  AgentClient client(agent_place(wallet, address), wallet);
  // The status request serves as the probe; a refused status counts as no agent, just as silence
  // does.
  const std::optional<AgentReply> reply = client._ask(AGENT_STATUS, STATUS_TIMEOUT_MS);
  // Another file of the same key (a copy) has an agent of its own, or none.
  if (!reply || !reply->ok) return std::nullopt;
  const auto served = reply->fields.find("wallet");
  if (served == reply->fields.end() || served->second != client._wallet) return std::nullopt;
  return client;
}

std::optional<AgentReply> AgentClient::_ask(std::string_view line, int timeout_ms) const {
  const std::optional<Fd> fd = connect_to(_place);
  // A failed connection, a failed send and a reply that does not come in time all end as nullopt,
  // so callers cannot tell them apart. The descriptor is local, so each request ends its
  // connection on return.
  if (!fd || !send_line(fd->get(), line)) return std::nullopt;
  const std::optional<std::string> reply = read_line(fd->get(), timeout_ms);
  if (!reply) return std::nullopt;
  return parse_agent_reply(*reply);
}

std::map<std::string, std::string> AgentClient::_ok_fields(std::string_view line) const {
  const std::optional<AgentReply> reply = _ask(line, STATUS_TIMEOUT_MS);
  if (!reply) throw WalletError("the agent at " + _place.path() + " did not answer " + std::string(line));
  if (!reply->ok) throw WalletError("the agent: " + reply->message);
  return reply->fields;
}

std::map<std::string, std::string> AgentClient::status() const { return _ok_fields(AGENT_STATUS); }

std::map<std::string, std::string> AgentClient::lock() const { return _ok_fields(AGENT_LOCK); }

std::optional<AgentClient> AgentClient::of_sealed_wallet(const std::string& wallet_path, const WalletRecord& record,
                                                         const std::function<void(const std::string&)>& on_note) {
  // Any other record returns here, before a socket is touched, so a plain wallet never causes a
  // warning about one.
  if (!record.sealed || record.watch_only || record.mixed_forms) return std::nullopt;
  try {
    return find(wallet_path, record.address);
  } catch (const Error& e) {
    // Said at once: the run may fail for want of the passphrase next.
    if (on_note) on_note("warning: " + std::string(e.what()) + "; the agent was not asked");
    return std::nullopt;
  }
}

std::string AgentClient::sign(AgentSignRequest request) const {
  // Replaces whatever path the caller filled in, so the request names the file that find matched.
  // The request is taken by value, so the caller's copy stays as it was.
  request.wallet = _wallet;
  return _signature_for(format_sign_request(request));
}

std::string AgentClient::sign_message(AgentMessageRequest request) const {
  request.wallet = _wallet;
  return _signature_for(format_message_request(request));
}

std::string AgentClient::_signature_for(std::string_view line) const {
  const std::optional<AgentReply> reply = _ask(line, SIGN_TIMEOUT_MS);
  if (!reply) {
    throw WalletError("the agent at " + _place.path() +
                      " gave no signature (it ended or stalled before it answered): nothing was sent");
  }
  if (!reply->ok) throw WalletError("the agent refused to sign: " + reply->message);
  const auto signature = reply->fields.find("signature");
  // A reply marked ok is not enough: an absent or empty signature is an error here, so callers
  // never get an empty string as a signature.
  if (signature == reply->fields.end() || signature->second.empty()) {
    throw WalletError("the agent at " + _place.path() + " answered without a signature: nothing was sent");
  }
  return signature->second;
}

}  // namespace talvorn
