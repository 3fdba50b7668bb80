#pragma once
// A wallet's side of its agent (docs/AGENT.md): finds the agent that holds
// this wallet's unsealed key, and asks it for its state, to end, or to sign
// a transfer. Each request is a connection of its own.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent_place.h"
#include "app/agent_protocol.h"
#include "storage/wallet_record.h"

namespace talvorn {

class AgentClient {
 public:
  // The agent of the wallet at wallet_path with address, when one answers
  // and holds the key of this very file; nullopt when none does.
  // WalletError for a socket directory that fails its check or an agent of
  // another user.
  static std::optional<AgentClient> find(const std::string& wallet_path, std::string_view address);
  // The agent of record, the wallet at wallet_path, when it is sealed and an
  // agent holds its key; a socket that fails its checks is said through
  // on_note (when set) and taken for none, so the passphrase is asked.
  static std::optional<AgentClient> of_sealed_wallet(const std::string& wallet_path, const WalletRecord& record,
                                                     const std::function<void(const std::string&)>& on_note);

  // Its state (status's fields); WalletError when it does not answer.
  std::map<std::string, std::string> status() const;
  // Ends it; its last state. WalletError when it does not answer.
  std::map<std::string, std::string> lock() const;
  // The signature (hex) of request's sign_hash; WalletError with the
  // agent's refusal, or when it gives no answer (nothing was signed for
  // this run then).
  std::string sign(AgentSignRequest request) const;
  // The signature (hex) of request's message under the message context;
  // WalletError as sign's.
  std::string sign_message(AgentMessageRequest request) const;

  const AgentPlace& place() const { return _place; }
  const std::string& wallet() const { return _wallet; }

 private:
  AgentClient(AgentPlace place, std::string wallet) : _place(std::move(place)), _wallet(std::move(wallet)) {}
  // The reply to line; nullopt when no agent listens any more, or it
  // closed, stalled or answered with no reply line.
  std::optional<AgentReply> _ask(std::string_view line, int timeout_ms) const;
  std::map<std::string, std::string> _ok_fields(std::string_view line) const;
  std::string _signature_for(std::string_view line) const;

  AgentPlace _place;
  std::string _wallet;
};

}  // namespace talvorn
