#include "docs/man_page.h"

#include "common/text.h"
#include "docs/roff.h"

namespace talvorn::docs {
namespace {

std::string option_tag(const OptionDef& option) {
  if (option.name == "--help") return roff_bold("-h") + ", " + roff_bold("--help");
  if (option.kind == ArgKind::FLAG) return roff_bold(option.name);
  return roff_bold(option.name) + " " + roff_italic(option_metavar(option));
}

// "[--wallet WALLET] [--pub]": an option list as a usage line shows it.
std::string bracketed(const std::vector<const OptionDef*>& options) {
  std::string out;
  for (const OptionDef* option : options) {
    const std::string tag = option->name == "--help" ? roff_bold("-h") : option_tag(*option);
    if (!out.empty()) out += " ";
    out += option->required ? tag : "[" + tag + "]";
  }
  return out;
}

std::string note(const Manual& manual, std::string_view key) {
  auto it = manual.notes.find(std::string(key));
  return it == manual.notes.end() ? "" : it->second;
}

// An option or argument with its help, and its note as a paragraph of its
// own under the same tag.
std::string item(const std::string& tag, std::string_view help, const std::string& note) {
  if (note.empty()) return roff_item(tag, help);
  if (help.empty()) return roff_item(tag, note);
  return roff_item(tag, help) + ".IP\n" + roff_escape(note) + "\n";
}

std::string option_items(const Manual& manual, const std::vector<const OptionDef*>& options,
                         const std::string& key_prefix) {
  std::string out;
  for (const OptionDef* option : options) {
    out += item(option_tag(*option), option->help, note(manual, std::string(key_prefix).append(option->name)));
  }
  return out;
}

std::string synopsis(const ParserDef& def) {
  std::string out = ".SH SYNOPSIS\n" + roff_bold(def.prog) + "\n" + bracketed(options_in_scope(def, nullptr)) + "\n";
  if (!def.commands.empty()) out += roff_italic("COMMAND") + " [" + roff_italic("ARGUMENTS") + "]\n";
  return out;
}

std::string command_section(const ParserDef& def, const CommandDef& command, const Manual& manual) {
  std::string out = ".SS " + roff_escape(command.name) + "\n";
  out += roff_bold(def.prog) + " [" + roff_italic("global options") + "] " + roff_bold(command.name) + " " +
         bracketed(options_in_scope(def, &command));
  for (const PositionalDef& positional : command.positionals) (out += ' ') += roff_italic(positional.name);
  (out += '\n') += roff_paragraph(command.help);
  if (const std::string text = note(manual, command.name); !text.empty()) out += roff_paragraph(text);
  out += option_items(manual, options_in_scope(def, &command), std::string(command.name).append(" "));
  for (const PositionalDef& positional : command.positionals) {
    out += item(roff_italic(positional.name), positional.help,
                note(manual, std::string(command.name).append(" ").append(positional.name)));
  }
  return out;
}

}  // namespace

std::string man_page(const ParserDef& def, const Manual& manual) {
  std::string out = ".\\\" Generated from the program's option table by talvorn-docs; do not edit.\n";
  out += ".TH " + roff_escape(ascii_upper(def.prog)) + " 1 \"\" \"" + roff_escape(def.prog + " " + def.version) +
         "\" \"User Commands\"\n";
  out += ".SH NAME\n" + roff_escape(def.prog) + " \\- " + roff_escape(manual.summary) + "\n";
  out += synopsis(def);
  out += ".SH DESCRIPTION\n" + roff_paragraph(def.description) + manual.description;
  out += ".SH OPTIONS\n" + option_items(manual, options_in_scope(def, nullptr), "");
  if (!def.commands.empty()) {
    out += ".SH COMMANDS\n";
    for (const CommandDef& command : def.commands) out += command_section(def, command, manual);
  }
  for (const ManualSection& section : manual.sections) {
    out += ".SH " + roff_escape(ascii_upper(section.title)) + "\n" + section.body;
  }
  return out;
}

}  // namespace talvorn::docs
