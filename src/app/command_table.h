#pragma once
// The wallet's command line as a table: the global options and each
// sub-command with its options, arguments and help. It is the one part of
// the application that the manual generator (tools/docs) reads, so it is a
// library of its own (talvorn_command_table) that stands on the generic
// parser alone; the handlers that run each command live in the application.

#include "common/cli.h"

namespace talvorn {

// The command-line definition; the environment defaults are read here.
ParserDef build_parser();

}  // namespace talvorn
