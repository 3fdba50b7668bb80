#pragma once
// The wallet's command line as a table: the global options, and each
// sub-command as one row that names its options, arguments and help and
// what runs it. Help, the manual pages and the shell completion (tools/docs)
// are made from the same rows, so a command cannot be shown that does not
// run, nor run without being shown.

#include <cstdio>
#include <span>
#include <string_view>

#include "common/cli.h"

namespace talvorn {

class CommandResult;
class WalletClient;

// Runs a command with the run's client: its result, which the entry point
// prints as text or as JSON; err is standard error, for what a command shows
// before its result.
using CommandRun = CommandResult(WalletClient& client, const ParsedArgs& args, std::FILE* err);

// A reference, so that a row without what runs it does not compile.
struct Command {
  CommandDef def;
  CommandRun& run;
};

// Every sub-command, in the order that help lists them.
std::span<const Command> commands();

// The row of the command named name, or null.
const Command* find_command(std::string_view name);

// The command-line definition; the environment defaults are read here.
ParserDef build_parser();

}  // namespace talvorn
