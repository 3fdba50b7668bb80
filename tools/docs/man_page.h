#pragma once
// A program's manual page: the synopsis, every option, every sub-command
// with its own options and arguments, all from the program's option table;
// the sections that the table cannot know (the files, the environment, the
// exit statuses, the examples) from the program's Manual.

#include <map>
#include <string>
#include <vector>

#include "common/cli.h"

namespace talvorn::docs {

struct ManualSection {
  std::string title;
  std::string body;  // roff, made with the builders of roff.h
};

struct Manual {
  std::string summary;      // the NAME line's text after the program's name
  std::string description;  // roff after the table's description
  // Plain text shown after an entry's help text, by "--option" for a
  // top-level option, "command" for a sub-command, "command --option" and
  // "command argument" for what belongs to a sub-command.
  std::map<std::string, std::string> notes;
  std::vector<ManualSection> sections;  // after OPTIONS and COMMANDS
};

std::string man_page(const ParserDef& def, const Manual& manual);

}  // namespace talvorn::docs
