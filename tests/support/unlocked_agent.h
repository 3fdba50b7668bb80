#pragma once
// A signing agent for a wallet of a FundedWallet's directory, for the tests
// of unlock and of what signs through it: the wallet sealed with the
// passphrase in PASSPHRASE_FILE, unlock run with the limits a test gives,
// and the agent locked (then killed, if it still runs) when the test ends.
// Every run goes through run_detached: no terminal and no passphrase file,
// so a run that did not reach the agent fails rather than asks.
//
//   seal_wallet(w);
//   UnlockedAgent agent(w, {"--for", "60", "--max-total", "1000"});
//   ASSERT_EQ(agent.unlocked().status, 0) << agent.unlocked().err;
//   ... w's sends need no passphrase now; agent.pid(), agent.socket() ...

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/funded_wallet.h"

namespace talvorn::test_support {

// What a sealed wallet's command says when no agent answers and nobody is
// there to type the passphrase.
inline constexpr const char* NO_TERMINAL = "there is no terminal to ask for it";

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

inline constexpr const char* PASSPHRASE_FILE = "pass";

// XDG_RUNTIME_DIR removed: the agent listens in the wallet's own directory
// (WALLET.agent), which each test's directory holds.
EnvChanges agent_env();

// Seals the wallet name with the passphrase written to PASSPHRASE_FILE;
// throws when encryptwallet fails.
void seal_wallet(const FundedWallet& w, const std::string& name = FundedWallet::NAME);

// The wallet binary on name with args, in a session of its own (no
// controlling terminal), without a passphrase file.
ProcessResult run_detached(const FundedWallet& w, const std::vector<std::string>& args,
                           const std::string& name = FundedWallet::NAME);

// The KEY=VALUE words of a line.
std::map<std::string, std::string> words_of(const std::string& line);

class UnlockedAgent {
 public:
  // Runs unlock with args and the passphrase file. A failed unlock leaves
  // no agent; unlocked() says why.
  UnlockedAgent(const FundedWallet& w, const std::vector<std::string>& args,
                const std::string& name = FundedWallet::NAME);
  // lock, then SIGKILL to an agent that still runs.
  ~UnlockedAgent();
  UnlockedAgent(const UnlockedAgent&) = delete;
  UnlockedAgent& operator=(const UnlockedAgent&) = delete;

  const ProcessResult& unlocked() const { return _unlocked; }
  // unlock's words: address, ends_at, limits, socket, pid.
  const std::map<std::string, std::string>& fields() const { return _fields; }
  pid_t pid() const;
  const std::string& socket() const { return _fields.at("socket"); }
  // Whether the agent's process still runs (and is not a zombie).
  bool running() const;
  // Waits up to timeout_ms for the agent to end; whether it did.
  bool ended_within(int timeout_ms) const;

 private:
  const FundedWallet& _w;
  std::string _name;
  ProcessResult _unlocked;
  std::map<std::string, std::string> _fields;
};

}  // namespace talvorn::test_support
