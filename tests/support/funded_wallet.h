#pragma once
// A development node and a wallet that it has paid a block reward, for tests
// that make real transfers through the real binaries (the ML-DSA-87 provider
// signs, the node verifies). The wallet is "w" in a fresh directory; the
// recipient is a second wallet there. Where the provider or the node was
// not built it is left empty, and the test skips (missing_provider_or_node).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace talvorn::test_support {

class FundedWallet {
 public:
  static constexpr const char* NAME = "w";

  FundedWallet();

  const std::string& dir() const { return _dir.path(); }
  std::string path() const { return _dir / NAME; }
  const std::string& address() const { return _address; }
  const std::string& recipient() const { return _recipient; }
  int port() const { return _node->port(); }
  // The node's process, for tests that stop it (SIGSTOP) to hold a request.
  pid_t node_pid() const { return _node->process().pid(); }

  // The wallet binary on the wallet (or on another file of the directory):
  // "--wallet PATH --rpc-port PORT" then args, liboqs from the provider.
  ProcessSetup setup(const std::vector<std::string>& args, const EnvChanges& extra = {},
                     const std::string& name = NAME) const;
  ProcessResult run(const std::vector<std::string>& args, const EnvChanges& extra = {},
                    const std::string& name = NAME) const;

  // The wallet's next nonce as the node counts it (getbalance).
  std::int64_t node_next_nonce() const { return node_next_nonce(_address); }
  std::int64_t node_next_nonce(const std::string& address) const;

 private:
  TempDir _dir;
  std::optional<DevnodeProcess> _node;
  std::string _address;
  std::string _recipient;
};

// The nonce in an acceptance reply ("accepted txid=… nonce=N …"), or -1.
std::int64_t accepted_nonce(const std::string& reply);

}  // namespace talvorn::test_support
