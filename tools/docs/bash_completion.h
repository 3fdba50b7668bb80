#pragma once
// A bash completion script for a program, from its option table: the
// sub-commands, the options in force where the cursor is (before the
// sub-command or after it, by full name or unique prefix, as the parser reads
// them), and file names as the value of every path option.

#include <string>

#include "common/cli.h"

namespace talvorn::docs {

std::string bash_completion(const ParserDef& def);

}  // namespace talvorn::docs
