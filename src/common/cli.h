#pragma once
// A small command-line parser driven by a table of options and sub-commands.
// Parsing, usage and help all come from the same table, and so do the manual
// pages and the shell completion (tools/docs). It follows the conventions of
// Python's argparse: global options before the sub-command, "--opt value" and
// "--opt=value", long options abbreviated to any unique prefix, and an
// argument that looks like a negative number taken as a value. A program
// without sub-commands has an empty command list.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talvorn {

// PATH is text that names a file: parsed as text, completed as a file name.
enum class ArgKind { FLAG, TEXT, INTEGER, PATH };

// Names, help texts and defaults are views, mostly of string literals, and
// the sub-commands with their options constant arrays, so that the table is
// data rather than something each run builds. A text made at run time must
// outlive the definition that shows it (ParserDef::keep).
struct OptionDef {
  std::string_view name;  // with the leading "--"
  ArgKind kind = ArgKind::TEXT;
  std::string_view help;
  std::optional<std::string_view> default_value;  // for text options
  std::int64_t min = INT64_MIN;                   // range of an integer option
  std::int64_t max = INT64_MAX;
  bool required = false;  // a command's option that must be given
  // A text option given with no value (last, or before another option)
  // stands for this flag, when set: one name for two uses that differ by
  // whether a value follows.
  std::string_view bare_flag = {};
};

struct PositionalDef {
  std::string_view name;
  ArgKind kind = ArgKind::TEXT;
  std::string_view help;
  bool optional = false;  // may be left out; only the last ones of a command
};

struct CommandDef {
  std::string_view name;
  std::string_view help;
  std::span<const OptionDef> options;
  std::span<const PositionalDef> positionals;
};

struct ParserDef {
  std::string prog;
  std::string version;
  std::string description;
  std::vector<OptionDef> options;        // with defaults that may come from the environment
  std::span<const CommandDef> commands;  // a constant table
  std::string epilog;                    // after the program's help, when not empty

  // Keeps a text made at run time (a default from the environment or a
  // constant) for as long as any copy of this definition lives, and returns
  // the view for the table.
  std::string_view keep(std::string text) { return _texts->emplace_back(std::move(text)); }

 private:
  // Shared, so that copies of a definition never point into a text that
  // another copy has freed; a deque, so that keeping a text never moves one.
  std::shared_ptr<std::deque<std::string>> _texts = std::make_shared<std::deque<std::string>>();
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

// A command line the program cannot run with. what() is the reason alone;
// format_usage_error puts the usage before it.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ParseResult {
  enum class Kind { OK, HELP, USAGE_ERROR };
  Kind kind = Kind::OK;
  std::string output;  // help or version text (stdout), or usage and error (stderr)
  std::string error;   // for a usage error, the reason alone
  ParsedArgs args;     // for help, what came before -h, --help or --version
};

ParseResult parse_command_line(const ParserDef& def, const std::vector<std::string>& argv);

std::string format_usage(const ParserDef& def, const CommandDef* command);
std::string format_help(const ParserDef& def, const CommandDef* command);
// The usage, then "PROG [COMMAND]: error: REASON", as a usage error prints them.
std::string format_usage_error(const ParserDef& def, const CommandDef* command, const std::string& reason);

// The options accepted at the top level (command null) or after a command:
// -h/--help first, --version at the top level, then the table's own.
std::vector<const OptionDef*> options_in_scope(const ParserDef& def, const CommandDef* command);
// The name shown for an option's value: "--rpc-port" takes "RPC_PORT".
std::string option_metavar(const OptionDef& option);

}  // namespace talvorn
