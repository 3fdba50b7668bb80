#pragma once
// How unlock starts an agent: this program again (/proc/self/exe) in its
// agent mode, in a session of its own, its standard streams on /dev/null
// and no descriptor inherited but one socket, over which it gets its setup
// and the unsealed key (never through its arguments, its environment or a
// file) and answers once it listens. A new program rather than a forked
// copy: the copy would carry the key derivation's 190 MiB and the
// passphrase's pages, and memory locks do not pass through fork.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent_limits.h"
#include "common/secret.h"

namespace talvorn {

// The argument that starts the program as an agent (docs/AGENT.md); the
// setup comes on descriptor AGENT_SETUP_FD.
inline constexpr std::string_view AGENT_MODE_ARGUMENT = "--serve-as-agent";
inline constexpr int AGENT_SETUP_FD = 3;

struct AgentSetup {
  std::string wallet;  // as agent_wallet_path gives it
  std::string address;
  std::string liboqs;  // the library the unlocking run loaded
  AgentLimits limits;
};

// The setup's lines, each KEY=VALUE, without the key.
std::string format_agent_setup(const AgentSetup& setup);
// nullopt for text that lacks a line or holds one that does not read.
std::optional<AgentSetup> parse_agent_setup(std::string_view text);

// Starts program (the wallet program) as the agent with setup and the
// private key (hex) and waits until it listens; returns its state (the
// status fields). WalletError with the agent's own message when it could
// not start.
std::map<std::string, std::string> launch_agent(const std::string& program, const AgentSetup& setup,
                                                const SecretString& key);

}  // namespace talvorn
