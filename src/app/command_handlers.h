/*
 * Declares one function per sub-command, each stored in its row of COMMANDS in
 * app/command_table.cc, so that whoever looks a row up by name can call its function without
 * knowing which command it is. A handler hands its output back as a CommandResult, and the choice
 * between plain text and --json is left to the code that receives it. accepted_transfer stands
 * apart: it has no row and builds the result for a transfer that went through.
 */
#pragma once
// What runs each sub-command of the table (app/command_table.cc): its
// options from args, its work handed to the client, its result as one value
// (app/command_result.h).

#include <cstdio>
#include <string>

#include "common/cli.h"

namespace talvorn {

// Declared, not included: a function declaration may name an incomplete type, even as its return
// value. A file that calls or defines a handler needs the full CommandResult from
// app/command_result.h.
class CommandResult;
class WalletClient;

// A new handler needs this same signature to fit its row, and a row in COMMANDS as well: declared
// here alone, it cannot be found by name.
CommandResult run_createwallet(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_show(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_getinfo(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_balance(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_fee(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_send(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_mine(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_encryptwallet(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_decryptwallet(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_restorewallet(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_checkphrase(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_checkshares(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_exportwatchonly(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_preparetx(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_signtx(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_submittx(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_history(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_waittx(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_label(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_labels(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_exportlabels(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_importlabels(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_signmessage(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_verifymessage(WalletClient& client, const ParsedArgs& args, std::FILE* err);
// In app/agent_commands.cc.
CommandResult run_unlock(WalletClient& client, const ParsedArgs& args, std::FILE* err);
CommandResult run_lock(WalletClient& client, const ParsedArgs& args, std::FILE* err);

// The result of a transfer the node accepted with reply: the reply, and what
// the client says it paid.
CommandResult accepted_transfer(const WalletClient& client, std::string reply);

}  // namespace talvorn
