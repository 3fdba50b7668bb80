#pragma once
// The agent's answers: it holds one wallet's unsealed key and signs
// transfers with it within its limits, for its time, one request at a
// time. Before each signature it reads the wallet file again (a file that
// no longer holds its key ends it), proves the sign_hash as a send does
// (TransferCore's vouching), applies the limits and the address book,
// signs, verifies its own signature and records it in the payment journal.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent_limits.h"
#include "app/agent_protocol.h"
#include "app/client_state.h"
#include "common/fd.h"
#include "common/secret.h"

namespace talvorn {

// What an agent serves: the wallet (as agent_wallet_path gives it), its
// address and public key as unsealed, the limits, and when it ends, both on
// CLOCK_BOOTTIME (which counts a suspend, and no clock change moves) and as
// the wall-clock time it shows.
struct AgentTerms {
  std::string wallet;
  std::string address;
  std::string public_key;
  std::string socket;
  AgentLimits limits;
  std::int64_t ends_boot_ms = 0;
  std::int64_t ends_at = 0;  // seconds since the epoch
};

// Milliseconds on CLOCK_BOOTTIME.
std::int64_t boot_clock_ms();

class AgentServer {
 public:
  // state's store is the wallet file; key is its private key in lower case.
  AgentServer(ClientState& state, AgentTerms terms, std::shared_ptr<const SecretString> key)
      : _state(state), _terms(std::move(terms)), _key(std::move(key)), _budget(_terms.limits) {}

  // The reply to one request line at now_ms (CLOCK_BOOTTIME).
  std::string answer(std::string_view line, std::int64_t now_ms);
  // Whether the last answer ended the agent, and why.
  const std::optional<std::string>& ended() const { return _ended; }

  // Accepts connections on listener until an end: the deadline, a signal
  // read from signal_fd, or an answer that ended it. Returns why it ended.
  std::string serve(const Fd& listener, int signal_fd);

 private:
  std::map<std::string, std::string> _status(std::int64_t now_ms) const;
  std::string _sign(std::string_view line);
  // A message signed as a proof of the wallet's address (signmessage): no
  // payment, so no limit counts it and the journal does not record it; the
  // wallet file is checked as for a transfer.
  std::string _sign_message(std::string_view line);
  // Why a request for the wallet file requested may not be served: another
  // wallet's, or a file that no longer holds the key (which ends the agent).
  // Sets wallet to the file as it is now.
  std::optional<std::string> _wallet_refusal(const std::string& requested, std::optional<WalletRecord>& wallet);
  // Why request may not be signed, before any key is used: another wallet,
  // a wallet file that is no longer the key's, another sender, a limit, a
  // payee outside the address book. Sets wallet to the file as it is now.
  std::optional<std::string> _request_refusal(const AgentSignRequest& request, std::optional<WalletRecord>& wallet);
  // The signature, once the hash is proved (or blind signing is asked and
  // allowed), signed and verified; WalletError saying why not.
  std::string _signature(const AgentSignRequest& request, WalletRecord& wallet);
  // The wallet file as it is now, when it still holds the unsealed key;
  // else ends the agent, says why, and nullopt.
  std::optional<WalletRecord> _wallet_still_ours(std::string& why);
  // One connection: its peer checked, its line read, its answer written.
  void _serve_connection(const Fd& connection);

  ClientState& _state;
  AgentTerms _terms;
  std::shared_ptr<const SecretString> _key;
  AgentBudget _budget;
  std::optional<std::string> _ended;
};

}  // namespace talvorn
