/*
 * Builds a scdoc page by filling the %NAME% places of a hand-written source with text made from
 * the option table. The source is first split into body and notes, and the notes get their values
 * before a Page receives them. Page renders the entries, and each entry removes its note from the
 * shared map as it is printed, so whatever is left afterwards is a note with a wrong key. The body
 * is filled in last, when every generated block has its value.
 */
#include "docs/man_source.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace talvorn::docs {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

std::string bold(std::string_view text) { return "*" + scd_escape(text) + "*"; }
std::string underlined(std::string_view text) { return "_" + scd_escape(text) + "_"; }

std::string option_tag(const OptionDef& option) {
  if (option.name == "--help") return bold("-h") + ", " + bold("--help");
  if (option.kind == ArgKind::FLAG) return bold(option.name);
  return bold(option.name) + " " + underlined(option_metavar(option));
}

// "[*--wallet* _WALLET_] [*--pub*]": an option list as a usage line shows it.
std::string bracketed(const std::vector<const OptionDef*>& options) {
  std::string out;
  for (const OptionDef* option : options) {
    // A usage line has room for one spelling of help, so "-h, --help" is cut to "-h" here.
    const std::string tag = option->name == "--help" ? bold("-h") : option_tag(*option);
    if (!out.empty()) out += " ";
    out += option->required ? tag : "[" + tag + "]";
  }
  return out;
}

// The views point into text, which must outlive them. A final newline adds no empty line:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Text under an entry's tag: scdoc indents the lines that begin with a tab.
std::string indented(std::string_view text) {
  std::string out;
  for (std::string_view line : lines_of(text)) {
    // Blank lines stay truly empty, without a tab, and so still separate paragraphs.
    if (!line.empty()) out += '\t';
    (out += line) += '\n';
  }
  return out;
}

// Each %NAME% replaced by its value; a % that begins no name stays.
std::string substituted(std::string_view text, const Values& values) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // For "%VERSION%" at 0 the search stops at the closing % at 8, so the name is the 7 characters
    // from 1 and reading resumes at 9.
    const std::size_t name_end =
        text[at] == '%' ? text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at + 1) : at;
    // Copied as they are: an ordinary character, a % with no name character after it (as in "5%
    // of"), a name that runs to the end of the text, and a name not closed by %.
    if (name_end == at || name_end == at + 1 || name_end == std::string_view::npos || text[name_end] != '%') {
      out += text[at++];
      continue;
    }
    const std::string_view name = text.substr(at + 1, name_end - at - 1);
    const auto value = values.find(name);
    if (value == values.end()) throw std::runtime_error("%" + std::string(name) + "% names no value");
    // The value goes straight to the output and is not scanned again, so a % in a help text can't
    // be taken for a placeholder.
    out += value->second;
    at = name_end + 1;
  }
  return out;
}

// The source without its notes, and the notes by key.
struct Parts {
  std::string body;
  std::map<std::string, std::string> notes;
};

Parts split_notes(std::string_view source) {
  constexpr std::string_view OPEN = "%NOTE ";
  Parts parts;
  std::string* note = nullptr;
  for (std::string_view line : lines_of(source)) {
    // Inside a note every non-empty line is text, even one that looks like another %NOTE line, so
    // two notes need a blank line between them.
    if (note != nullptr && !line.empty()) {
      (note->empty() ? * note : * note += '\n') += line;
    } else if (note != nullptr) {
      note = nullptr;  // the blank line that ends a note goes with it
    } else if (line.size() > OPEN.size() + 1 && line.substr(0, OPEN.size()) == OPEN && line.back() == '%') {
      const std::string key(line.substr(OPEN.size(), line.size() - OPEN.size() - 1));
      const auto [it, added] = parts.notes.emplace(key, "");
      if (!added) throw std::runtime_error("two notes for " + key);
      // Later insertions don't move a std::map's elements, so the pointer stays good while lines
      // are added.
      note = &it->second;
    } else {
      (parts.body += line) += '\n';
    }
  }
  return parts;
}

// Keeps a reference to the table, which must outlive the page, and its own copy of the notes,
// which rendering uses up.
class Page {
 public:
  Page(const ParserDef& def, std::map<std::string, std::string> notes) : _def(def), _notes(std::move(notes)) {}

  std::string synopsis() const {
    std::string out = bold(_def.prog) + " " + bracketed(options_in_scope(_def, nullptr));
    if (!_def.commands.empty()) out += " " + underlined("COMMAND") + " [" + underlined("ARGUMENTS") + "]";
    return out;
  }

  // Takes the top-level notes out of the map, so a second call would render the options without
  // them.
  std::string options() { return without_last_break(option_items(options_in_scope(_def, nullptr), "")); }

  std::string commands() {
    std::string out;
    for (const CommandDef& command : _def.commands) out += command_section(command);
    return without_last_break(out);
  }

  // Called once every entry has taken its note.
  void require_every_note_taken() const {
    // Names only the first leftover key in map order, even if several remain.
    if (!_notes.empty()) throw std::runtime_error("the note for " + _notes.begin()->first + " matches no entry");
  }

 private:
  std::string take_note(const std::string& key) {
    auto it = _notes.find(key);
    if (it == _notes.end()) return "";
    std::string note = std::move(it->second);
    _notes.erase(it);
    return note;
  }

  // A tag on a line of its own, its help and its note indented under it.
  std::string item(const std::string& tag, std::string_view help, const std::string& key) {
    const std::string note = take_note(key);
    std::string out = tag + "\n";
    // Help is plain text and gets escaped; a note is the source's own markup and goes in as
    // written.
    if (!help.empty()) out += indented(scd_escape(help));
    if (!help.empty() && !note.empty()) out += "\n";
    if (!note.empty()) out += indented(note);
    return out + "\n";
  }

  std::string option_items(const std::vector<const OptionDef*>& options, const std::string& key_prefix) {
    std::string out;
    for (const OptionDef* option : options) {
      out += item(option_tag(*option), option->help, std::string(key_prefix).append(option->name));
    }
    return out;
  }

  std::string command_section(const CommandDef& command) {
    const std::string name(command.name);
    std::string out = "## " + scd_escape(name) + "\n\n";
    out += bold(_def.prog) + " [" + underlined("global options") + "] " + bold(name) + " " +
           bracketed(options_in_scope(_def, &command));
    for (const PositionalDef& positional : command.positionals) {
      out += positional.optional ? " [" + underlined(positional.name) + "]" : " " + underlined(positional.name);
    }
    out += "\n\n" + scd_escape(command.help) + "\n\n";
    // This note belongs to the command rather than to a tagged entry, so it is not indented.
    if (const std::string note = take_note(name); !note.empty()) out += note + "\n\n";
    out += option_items(options_in_scope(_def, &command), name + " ");
    for (const PositionalDef& positional : command.positionals) {
      out += item(underlined(positional.name), positional.help, name + " " + std::string(positional.name));
    }
    return out;
  }

  // The source's line break after the placeholder ends the block, so the block brings none of its
  // own.
  static std::string without_last_break(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  const ParserDef& _def;
  std::map<std::string, std::string> _notes;
};

}  // namespace

std::string scd_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '*' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string man_source(const ParserDef& def, std::string_view source, const Values& values) {
  Values all = values;
  // emplace keeps an existing entry, so a VERSION among the caller's values wins over the
  // program's; the same holds for the names added below.
  all.emplace("VERSION", def.version);
  Parts parts = split_notes(source);
  // Only the caller's values and VERSION exist at this point, so a note that uses %OPTIONS%, say,
  // throws unless the caller supplied that name.
  for (auto& [key, note] : parts.notes) note = substituted(note, all);
  Page page(def, std::move(parts.notes));
  all.emplace("SYNOPSIS", page.synopsis());
  all.emplace("DESCRIPTION", scd_escape(def.description));
  all.emplace("OPTIONS", page.options());
  all.emplace("COMMANDS", page.commands());
  // Must follow both options() and commands(), since the notes they have not yet taken would be
  // reported as errors.
  page.require_every_note_taken();
  return substituted(parts.body, all);
}

}  // namespace talvorn::docs
