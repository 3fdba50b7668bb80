/*
 * Walks an argument vector once, left to right, against a ParserDef table, and builds the usage,
 * help and error texts from that same table. Parser holds the state of one run: until a command
 * name is met, options are looked up in the program's table, afterwards in that command's. Help,
 * version and usage errors leave the walk as exceptions, which parse_command_line converts into
 * result kinds. The formatting functions keep no state, so their texts can be built without
 * parsing.
 */
#include "common/cli.h"

#include <algorithm>

#include "common/integer.h"
#include "common/text.h"

namespace talvorn {
namespace {

// Constants, known by their address: the label and the parser tell them
// from the table's own options by identity.
const OptionDef& help_option() {
  static constexpr OptionDef option{"--help", ArgKind::FLAG, "show this help message and exit", std::nullopt};
  return option;
}

const OptionDef& version_option() {
  static constexpr OptionDef option{"--version", ArgKind::FLAG, "show the program's version number and exit",
                                    std::nullopt};
  return option;
}

// Thrown inside the parser only; parse_command_line turns it into a result.
struct HelpRequested {
  std::string text;
};

// Needs at least one digit, at most one dot and no dot at the end: "-5" and "-.5" count as
// numbers, while "-5.", "-1.2.3" and "-1e3" do not and are treated as options.
bool looks_like_negative_number(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::size_t dots = 0, digits = 0;
  for (std::size_t i = 1; i < arg.size(); ++i) {
    if (arg[i] == '.') {
      ++dots;
    } else if (arg[i] >= '0' && arg[i] <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0 && dots <= 1 && arg.back() != '.';
}

// A lone "-" is a plain argument, while "--" counts as an option, so it is not consumed as the
// value of the option before it.
bool looks_like_option(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && !looks_like_negative_number(arg);
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : sep) + part;
  return out;
}

// Turns "--max-fee" into "max_fee", the form in which ParsedArgs is keyed. The first two
// characters are dropped whatever they are, so the table's names must start with "--".
std::string key_of(std::string_view option_name) {
  std::string key(option_name.substr(2));
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

// Serves one command line: run() moves the results out when it succeeds, and when it throws,
// take_args() and command() still give what had been reached. Both constructor arguments are held
// by reference and must outlive the parser.
class Parser {
 public:
  Parser(const ParserDef& def, const std::vector<std::string>& argv) : _def(def), _argv(argv) {}

  ParsedArgs run() {
    for (const OptionDef& opt : _def.options) set_default(opt);
    bool only_positionals = false;
    while (_pos < _argv.size()) {
      const std::string& arg = _argv[_pos++];
      // Only the first "--" is a separator; a later one is itself a positional.
      if (!only_positionals && arg == "--") {
        only_positionals = true;
      } else if (!only_positionals && looks_like_option(arg)) {
        take_option(arg);
      } else {
        take_positional(arg);
      }
    }
    if (_command == nullptr && !_def.commands.empty()) fail("the following arguments are required: command");
    std::vector<std::string> missing;
    // Positionals fill in table order, so those from _positionals_seen on were not given: with two
    // defined and one seen, only index 1 is checked.
    for (std::size_t k = _positionals_seen; _command && k < _command->positionals.size(); ++k) {
      if (!_command->positionals[k].optional) missing.emplace_back(_command->positionals[k].name);
    }
    for (std::size_t k = 0; _command && k < _command->options.size(); ++k) {
      const OptionDef& opt = _command->options[k];
      const std::string key = key_of(opt.name);
      if (opt.required && _args.text.count(key) == 0 && _args.integers.count(key) == 0) missing.emplace_back(opt.name);
    }
    if (!missing.empty()) fail("the following arguments are required: " + join(missing, ", "));
    return std::move(_args);
  }

  // What was parsed before help was asked for.
  ParsedArgs take_args() { return std::move(_args); }
  const CommandDef* command() const { return _command; }

 private:
  [[noreturn]] static void fail(const std::string& message) { throw UsageError(message); }

  // Resolves a possibly abbreviated name. An exact name wins even when a longer one starts with
  // it: with "--fee" and "--fee-limit" in the table, "--fee" picks the first, "--fee-l" the
  // second, and "--fe" is ambiguous.
  const OptionDef& match(const std::string& name, const std::string& arg) const {
    std::vector<const OptionDef*> hits;
    for (const OptionDef* opt : options_in_scope(_def, _command)) {
      if (opt->name == name) return *opt;
      if (opt->name.starts_with(name)) hits.push_back(opt);
    }
    if (hits.empty()) fail("unrecognized arguments: " + arg + global_hint(name));
    if (hits.size() > 1) {
      std::vector<std::string> names;
      names.reserve(hits.size());
      for (const OptionDef* opt : hits) names.emplace_back(opt->name);
      fail("ambiguous option: " + name + " could match " + join(names, ", "));
    }
    return *hits.front();
  }

  // A global option given after the command is the commonest slip; it is
  // named as such rather than only refused.
  std::string global_hint(const std::string& name) const {
    if (_command == nullptr) return "";
    const auto fits = [&](const OptionDef& opt) { return opt.name.starts_with(name); };
    const auto count = std::count_if(_def.options.begin(), _def.options.end(), fits);
    return count == 1 ? " (global options go before the command)" : "";
  }

  void take_option(const std::string& arg) {
    // match() knows long names only, so "-h" is compared here. The throw ends the walk, so
    // whatever follows is not checked.
    if (arg == "-h") throw HelpRequested{format_help(_def, _command)};
    if (!arg.starts_with("--")) fail("unrecognized arguments: " + arg);
    const std::size_t eq = arg.find('=');
    // Without "=", find gives npos and substr keeps the whole argument. The split is at the first
    // "=", so "--memo=a=b" carries the value "a=b".
    const std::string name = arg.substr(0, eq);
    const OptionDef& opt = match(name, arg);
    if (&opt == &help_option()) throw HelpRequested{format_help(_def, _command)};
    if (&opt == &version_option()) throw HelpRequested{_def.prog + " " + _def.version + "\n"};
    if (opt.kind == ArgKind::FLAG) {
      if (eq != std::string::npos)
        fail("argument " + std::string(opt.name) + ": ignored explicit argument '" + arg.substr(eq + 1) + "'");
      _args.flags.insert(key_of(opt.name));
      return;
    }
    std::string value;
    // An attached value is taken as it is, even when empty or starting with a dash; a separate one
    // only when it does not look like an option. "--min -5" therefore reads -5, while "--min
    // --all" finds no value and leaves "--all" unread.
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (_pos < _argv.size() && !looks_like_option(_argv[_pos])) {
      value = _argv[_pos++];
    } else if (!opt.bare_flag.empty()) {
      // Stored without key_of, so the table must spell bare_flag the way ParsedArgs::flag is asked
      // for it.
      _args.flags.insert(std::string(opt.bare_flag));
      return;
    } else {
      fail("argument " + std::string(opt.name) + ": expected one argument");
    }
    store(key_of(opt.name), opt.name, opt.kind, value, opt.min, opt.max);
  }

  void take_positional(const std::string& arg) {
    if (_command == nullptr && _def.commands.empty()) fail("unrecognized arguments: " + arg);
    if (_command == nullptr) {
      for (const CommandDef& cmd : _def.commands) {
        if (cmd.name == arg) {
          // From here on match() and the help text use this command's options. Its defaults are
          // set now, before any of its options is read, so that given values overwrite them.
          _command = &cmd;
          _args.command = cmd.name;
          for (const OptionDef& opt : cmd.options) set_default(opt);
          return;
        }
      }
      std::vector<std::string> names;
      for (const CommandDef& cmd : _def.commands)
        names.push_back(std::string(1, '\'').append(cmd.name).append(1, '\''));
      fail("argument command: invalid choice: '" + arg + "' (choose from " + join(names, ", ") + ")");
    }
    if (_positionals_seen >= _command->positionals.size()) fail("unrecognized arguments: " + arg);
    const PositionalDef& def = _command->positionals[_positionals_seen++];
    store(std::string(def.name), def.name, def.kind, arg, INT64_MIN, INT64_MAX);
  }

  // Kinds other than INTEGER go to text unconverted. An integer is checked against min and max,
  // both included: with 1..10, "10" is stored and "11" fails. A repeated option overwrites the
  // earlier value.
  void store(const std::string& key, std::string_view shown, ArgKind kind, const std::string& value, std::int64_t min,
             std::int64_t max) {
    if (kind != ArgKind::INTEGER) {
      _args.text[key] = value;
      return;
    }
    std::optional<std::int64_t> number = parse_int64(value);
    if (!number) fail("argument " + std::string(shown) + ": invalid 64-bit integer value: '" + value + "'");
    if (*number < min || *number > max) {
      fail("argument " + std::string(shown) + ": " + value + " is out of range " + std::to_string(min) + ".." +
           std::to_string(max));
    }
    _args.integers[key] = *number;
  }

  // Integer options get no default here: unless one is given, its key stays absent and
  // ParsedArgs::integer returns nullopt.
  void set_default(const OptionDef& opt) {
    const bool text = opt.kind == ArgKind::TEXT || opt.kind == ArgKind::PATH;
    if (text && opt.default_value) _args.text[key_of(opt.name)] = std::string(*opt.default_value);
  }

  const ParserDef& _def;
  const std::vector<std::string>& _argv;
  std::size_t _pos = 0;
  const CommandDef* _command = nullptr;
  std::size_t _positionals_seen = 0;
  ParsedArgs _args;
};

std::string option_label(const OptionDef& opt) {
  if (&opt == &help_option()) return "-h, --help";
  std::string label(opt.name);
  return opt.kind == ArgKind::FLAG ? label : label + " " + option_metavar(opt);
}

std::string option_usage(const OptionDef& opt) {
  const std::string usage = option_label(opt);
  return opt.required ? usage : "[" + usage + "]";
}

// "  label        help" with the help in a column, as argparse lays it out.
std::string help_row(std::string_view label, std::string_view help, std::size_t indent = 2) {
  // The help needs two spaces before it: with an indent of 2, a label of 20 characters still
  // shares the line (22 + 2 = 24), and one of 21 sends the help to the next line.
  constexpr std::size_t COLUMN = 24;
  std::string row(indent, ' ');
  row.append(label);
  if (!help.empty()) {
    if (row.size() + 2 > COLUMN) {
      row.push_back('\n');
      row.append(COLUMN, ' ');
    } else {
      row.append(COLUMN - row.size(), ' ');
    }
    row.append(help);
  }
  row.push_back('\n');
  return row;
}

std::string command_choices(const ParserDef& def) {
  std::vector<std::string> names;
  for (const CommandDef& cmd : def.commands) names.emplace_back(cmd.name);
  std::string out = "{";
  out += join(names, ",");
  out += '}';
  return out;
}

}  // namespace

std::optional<std::int64_t> ParsedArgs::integer(const std::string& name) const {
  auto it = integers.find(name);
  if (it == integers.end()) return std::nullopt;
  return it->second;
}

// A name not found gives a reference to a static empty string, which outlives the call; callers
// cannot tell a missing name from an empty value.
const std::string& ParsedArgs::value(const std::string& name) const {
  static const std::string EMPTY;
  auto it = text.find(name);
  return it == text.end() ? EMPTY : it->second;
}

ParseResult parse_command_line(const ParserDef& def, const std::vector<std::string>& argv) {
  ParseResult result;
  // Built outside the try block so that the handlers can still ask it for partial results and the
  // current command. After a usage error result.args stays empty.
  Parser parser(def, argv);
  try {
    result.args = parser.run();
  } catch (const HelpRequested& help) {
    result.kind = ParseResult::Kind::HELP;
    result.output = help.text;
    result.args = parser.take_args();
  } catch (const UsageError& usage) {
    result.kind = ParseResult::Kind::USAGE_ERROR;
    result.error = usage.what();
    result.output = format_usage_error(def, parser.command(), result.error);
  }
  return result;
}

std::string format_usage_error(const ParserDef& def, const CommandDef* command, const std::string& reason) {
  const std::string prog = def.prog + (command ? " " + std::string(command->name) : "");
  return format_usage(def, command) + prog + ": error: " + reason + "\n";
}

// The pointers lead into the table itself, not to copies, so they hold only while that table lives
// unchanged.
std::vector<const OptionDef*> options_in_scope(const ParserDef& def, const CommandDef* command) {
  const std::span<const OptionDef> options = command ? command->options : std::span<const OptionDef>(def.options);
  std::vector<const OptionDef*> out;
  out.reserve(options.size() + 2);
  out.push_back(&help_option());
  if (command == nullptr) out.push_back(&version_option());
  for (const OptionDef& opt : options) out.push_back(&opt);
  return out;
}

std::string option_metavar(const OptionDef& option) {
  std::string out = ascii_upper(option.name.substr(2));
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

std::string format_usage(const ParserDef& def, const CommandDef* command) {
  std::vector<std::string> words{"usage: " + def.prog};
  if (command == nullptr) {
    words.push_back("[-h]");
    words.push_back(option_usage(version_option()));
    for (const OptionDef& opt : def.options) words.push_back(option_usage(opt));
    if (!def.commands.empty()) {
      words.push_back(command_choices(def));
      words.push_back("...");
    }
  } else {
    words.emplace_back(command->name);
    words.push_back("[-h]");
    for (const OptionDef& opt : command->options) words.push_back(option_usage(opt));
    for (const PositionalDef& p : command->positionals) {
      words.push_back(p.optional ? "[" + std::string(p.name) + "]" : std::string(p.name));
    }
  }
  // Wrap at 80 columns under the program name, as argparse does.
  const std::string indent(def.prog.size() + 8, ' ');
  // The indent is the length of "usage: " (7), the program name and one space: for "tool", 4 + 8 =
  // 12, so continuation lines start under the first word after the name.
  std::string out, line;
  for (const std::string& word : words) {
    // A line may be exactly 80 wide. Words are not split, so an option stays beside its metavar
    // and an overlong word exceeds the width.
    if (!line.empty() && line.size() + 1 + word.size() > 80) {
      out += line + "\n";
      line = indent + word;
    } else {
      line += (line.empty() ? "" : " ") + word;
    }
  }
  return out + line + "\n";
}

std::string format_help(const ParserDef& def, const CommandDef* command) {
  std::string out = format_usage(def, command) + "\n";
  if (command == nullptr) {
    out += def.description + "\n";
    if (!def.commands.empty()) out += "\npositional arguments:\n" + help_row(command_choices(def), "");
    for (const CommandDef& cmd : def.commands) out += help_row(cmd.name, cmd.help, 4);
    out += "\noptions:\n" + help_row(option_label(help_option()), help_option().help) +
           help_row(option_label(version_option()), version_option().help);
    for (const OptionDef& opt : def.options) out += help_row(option_label(opt), opt.help);
    if (!def.epilog.empty()) out += "\n" + def.epilog + "\n";
    return out;
  }
  out.append(command->help) += "\n";
  if (!command->positionals.empty()) {
    out += "\npositional arguments:\n";
    for (const PositionalDef& p : command->positionals) out += help_row(p.name, p.help);
  }
  // Printed even for a command without options of its own, since --help is accepted there too.
  out += "\noptions:\n" + help_row(option_label(help_option()), help_option().help);
  for (const OptionDef& opt : command->options) out += help_row(option_label(opt), opt.help);
  return out;
}

}  // namespace talvorn
