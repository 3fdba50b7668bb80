#pragma once
// A program's manual page in scdoc's markup (scdoc(5)), from its source in
// docs/man: the prose is the source's own, and what the option table knows
// (the synopsis, the table's description, every option, every sub-command
// with its options and arguments) is filled in where the source asks for it,
// so that the page cannot drift from the parser. The build turns the result
// into roff with scdoc.
//
// In the source, %NAME% stands for a value: SYNOPSIS, DESCRIPTION, OPTIONS
// and COMMANDS come from the table, VERSION from the program, the others
// from the caller. A paragraph whose first line is "%NOTE KEY%" is an entry's
// note: it is taken out where it stands and shown under the entry's help,
// KEY being "--option" for a top-level option, "command" for a sub-command,
// "command --option" or "command argument" for what belongs to one. A name
// that nothing gives, or a note that no entry takes, is an error: the build
// fails rather than drop a text.

#include <map>
#include <string>
#include <string_view>

#include "common/cli.h"

namespace talvorn::docs {

// Throws std::runtime_error naming what in the source is wrong.
std::string man_source(const ParserDef& def, std::string_view source,
                       const std::map<std::string, std::string, std::less<>>& values);

// Text that scdoc shows as it is: backslashes, asterisks and underscores
// escaped, so that a help text's "next_nonce" or "*" is never taken for
// markup.
std::string scd_escape(std::string_view text);

}  // namespace talvorn::docs
