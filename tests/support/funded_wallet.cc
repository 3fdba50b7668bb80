/*
 * Starts a development node, creates two wallets beside each other and mines a reward for the
 * first. The constructor does this in a fixed order, and later runs go through setup, which points
 * the wallet binary at this node's port. When the provider or node is absent the object stays
 * without a node, so port, setup, run and node_next_nonce must not be called.
 */
#include "support/funded_wallet.h"

#include <regex>
#include <stdexcept>

#include "support/built_programs.h"
#include "support/devnode_client.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

// Enough for thousands of transfers of 1 at the minimum fee.
constexpr const char* REWARD = "100000000";

EnvChanges provider_env() {
  return {{"TALVORN_LIBOQS", std::string(OQS_PROVIDER)}, {"TALVORN_RPC_TOKEN", std::nullopt}};
}

void require(const ProcessResult& r, const std::string& what) {
  if (r.status != 0) throw std::runtime_error(what + " failed (" + std::to_string(r.status) + "): " + r.err);
}

}  // namespace

FundedWallet::FundedWallet() {
  // Must come first: the lines below build strings from both paths, which cannot be done from
  // nullptr.
  if (missing_provider_or_node() != nullptr) return;  // the test skips
  _node.emplace(DEVNODE_BIN, std::vector<std::string>{"--quiet", "--reward", REWARD, "--min-fee", "10"},
                provider_env());
  require(run({"createwallet"}), "createwallet");
  require(run({"createwallet"}, {}, "recipient"), "createwallet of the recipient");
  // The addresses are read back from the files, so both wallets must exist by now.
  _address = wallet_field(read_file(path()), "address");
  _recipient = wallet_field(read_file(_dir / "recipient"), "address");
  require(run({"mine"}), "mine");
}

ProcessSetup FundedWallet::setup(const std::vector<std::string>& args, const EnvChanges& extra,
                                 const std::string& name) const {
  std::vector<std::string> full = {"--wallet", _dir / name, "--rpc-port", std::to_string(port())};
  full.insert(full.end(), args.begin(), args.end());
  EnvChanges env = provider_env();
  // Entries of extra win over the provider's, and a nullopt there unsets a variable.
  for (const auto& [key, value] : extra) env[key] = value;
  return {TALVORN_WALLET_BIN, full, env, _dir.path(), ""};
}

ProcessResult FundedWallet::run(const std::vector<std::string>& args, const EnvChanges& extra,
                                const std::string& name) const {
  return run_process(setup(args, extra, name));
}

std::int64_t FundedWallet::node_next_nonce(const std::string& address) const {
  const std::string reply = rpc_call(port(), "getbalance " + address);
  // rpc_call has taken off the LF, so the number ends the text.
  static const std::regex next(" next_nonce=([0-9]+)$");
  std::smatch m;
  if (!std::regex_search(reply, m, next)) throw std::runtime_error("getbalance: " + reply);
  return std::stoll(m[1].str());
}

std::int64_t accepted_nonce(const std::string& reply) {
  static const std::regex accepted("^accepted txid=[0-9a-f]+ nonce=([0-9]+) ");
  std::smatch m;
  return std::regex_search(reply, m, accepted) ? std::stoll(m[1].str()) : -1;
}

}  // namespace talvorn::test_support
