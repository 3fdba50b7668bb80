#pragma once
// A small command-line parser driven by a table of options and sub-commands.
// Parsing, usage and help all come from the same table. It follows the
// conventions of Python's argparse: global options before the sub-command,
// "--opt value" and "--opt=value", long options abbreviated to any unique
// prefix, and an argument that looks like a negative number taken as a value.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace talvorn {

enum class ArgKind { kFlag, kText, kInteger };

struct OptionDef {
  std::string name;  // with the leading "--"
  ArgKind kind = ArgKind::kText;
  std::string help;
  std::optional<std::string> default_value;  // for text options
  std::int64_t min = INT64_MIN;               // range of an integer option
  std::int64_t max = INT64_MAX;
};

struct PositionalDef {
  std::string name;
  ArgKind kind = ArgKind::kText;
  std::string help;
};

struct CommandDef {
  std::string name;
  std::string help;
  std::vector<OptionDef> options;
  std::vector<PositionalDef> positionals;
};

struct ParserDef {
  std::string prog;
  std::string version;
  std::string description;
  std::vector<OptionDef> options;
  std::vector<CommandDef> commands;
  std::string epilog;  // after the program's help, when not empty
};

// The values of one command line, by option name without "--" (or by the
// positional's name). Text options hold their value or their default.
struct ParsedArgs {
  std::string command;
  std::map<std::string, std::string> text;
  std::map<std::string, std::int64_t> integers;
  std::set<std::string> flags;

  bool flag(const std::string& name) const { return flags.count(name) != 0; }
  std::optional<std::int64_t> integer(const std::string& name) const;
  const std::string& value(const std::string& name) const;
};

struct ParseResult {
  enum class Kind { kOk, kHelp, kUsageError };
  Kind kind = Kind::kOk;
  std::string output;  // help or version text (stdout), or usage and error (stderr)
  ParsedArgs args;
};

ParseResult parse_command_line(const ParserDef& def, const std::vector<std::string>& argv);

std::string format_usage(const ParserDef& def, const CommandDef* command);
std::string format_help(const ParserDef& def, const CommandDef* command);

}  // namespace talvorn
