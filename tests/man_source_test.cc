// A manual page's scdoc source: the prose as written, the option table's
// parts where the prose asks for them, each note under its entry, and a
// source that names what nothing gives refused rather than shown wrong.

#include "docs/man_source.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace talvorn::docs {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

// Each table here feeds the next: the command lists this option and the argument below, so one
// command is enough to cover a heading, a synopsis and two kinds of entry.
constexpr OptionDef SEND_OPTIONS[] = {{"--fee", ArgKind::INTEGER, "fee", std::nullopt}};
constexpr PositionalDef SEND_ARGUMENTS[] = {{"to", ArgKind::TEXT, "recipient"}};
constexpr CommandDef COMMANDS[] = {{"send", "pay someone", SEND_OPTIONS, SEND_ARGUMENTS}};

ParserDef little_parser() {
  ParserDef def;
  def.prog = "prog";
  def.version = "1.2.3";
  def.description = "Does one thing.";
  // Underscore and asterisk are markup in scdoc, so this help text must come out as wallet\_file
  // and \*, or the page would show it underlined or bold.
  def.options = {{"--wallet", ArgKind::PATH, "the wallet_file (default: *)", std::nullopt}};
  def.commands = COMMANDS;
  return def;
}

TEST(ManSourceTest, FillsInTheTableAndPutsEachNoteUnderItsEntry) {
  // The percent signs test where a placeholder begins and ends: %ATTEMPTS% becomes 8 in prose and
  // in a note alike, while a lone percent, lowercase %xx and the unclosed %ZZ stay as text.
  const std::string source =
      "prog(1) \"prog %VERSION%\"\n"
      "\n"
      "%SYNOPSIS%\n"
      "\n"
      "%DESCRIPTION% Up to %ATTEMPTS% tries; 100% sure, %xx and %ZZ stay.\n"
      "\n"
      "%OPTIONS%\n"
      "\n"
      "%NOTE --wallet%\n"
      "Relative to the\n"
      "working directory.\n"
      "\n"
      "%COMMANDS%\n"
      "\n"
      "%NOTE send%\n"
      "Tries %ATTEMPTS% nonces.\n"
      "\n"
      "%NOTE send to%\n"
      "Hex.\n"
      "\n"
      "# END\n";
  // A note for an option or argument follows its help after a blank line, each line indented by a
  // tab; the note for send stands unindented between the summary and the option list. The -h and
  // --version entries appear although little_parser does not list them.
  EXPECT_EQ(man_source(little_parser(), source, Values{{"ATTEMPTS", "8"}}),
            "prog(1) \"prog 1.2.3\"\n"
            "\n"
            "*prog* [*-h*] [*--version*] [*--wallet* _WALLET_] _COMMAND_ [_ARGUMENTS_]\n"
            "\n"
            "Does one thing. Up to 8 tries; 100% sure, %xx and %ZZ stay.\n"
            "\n"
            "*-h*, *--help*\n"
            "\tshow this help message and exit\n"
            "\n"
            "*--version*\n"
            "\tshow the program's version number and exit\n"
            "\n"
            "*--wallet* _WALLET_\n"
            "\tthe wallet\\_file (default: \\*)\n"
            "\n"
            "\tRelative to the\n"
            "\tworking directory.\n"
            "\n"
            "## send\n"
            "\n"
            "*prog* [_global options_] *send* [*-h*] [*--fee* _FEE_] _to_\n"
            "\n"
            "pay someone\n"
            "\n"
            "Tries 8 nonces.\n"
            "\n"
            "*-h*, *--help*\n"
            "\tshow this help message and exit\n"
            "\n"
            "*--fee* _FEE_\n"
            "\tfee\n"
            "\n"
            "_to_\n"
            "\trecipient\n"
            "\n"
            "\tHex.\n"
            "\n"
            "# END\n");
}

// Why man_source refuses the source, or "" when it takes it.
std::string refusal(const std::string& source) {
  // No values are passed, so even %ATTEMPTS% would be refused here. An exception not derived from
  // std::runtime_error escapes and fails the test.
  try {
    (void)man_source(little_parser(), source, {});
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(ManSourceTest, RefusesWhatWouldLoseOrInventAText) {
  EXPECT_EQ(refusal("%UNKNOWN%\n"), "%UNKNOWN% names no value");
  // The unknown name sits in the body of a valid note, so note text must be checked as well as the
  // prose.
  EXPECT_EQ(refusal("%NOTE send%\n%NOPE% here\n"), "%NOPE% names no value");
  EXPECT_EQ(refusal("%NOTE --missing%\nText.\n"), "the note for --missing matches no entry");
  // Both notes name an existing entry, which leaves the repetition as the reason for refusal.
  EXPECT_EQ(refusal("%NOTE send%\nOne.\n\n%NOTE send%\nTwo.\n"), "two notes for send");
}

}  // namespace
}  // namespace talvorn::docs
