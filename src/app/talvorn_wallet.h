#pragma once
// The program's entry: the command line, the three working objects of a run,
// one sub-command, and failures turned into one error line and a status.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/wallet_client.h"
#include "common/cli.h"
#include "rpc/text_rpc_client.h"
#include "storage/wallet_store.h"

namespace talvorn {

// The objects of one run, built in this order: the RPC client (which refuses
// a non-loopback host before the wallet file is touched), the store, and the
// wallet client over both.
struct WalletSession {
  explicit WalletSession(const ParsedArgs& options);
  TextRpcClient rpc;
  WalletStore store;
  WalletClient client;
};

std::unique_ptr<WalletSession> client_from_args(const ParsedArgs& options);

// Runs one command line (without the program name) and returns the exit
// status: 0 done, 1 failure ("error: ..." on err), 2 usage error.
int main(const std::vector<std::string>& argv, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace talvorn
