// The manual pages and bash completions generated at build time: everything
// in each program's option table is in them, and the completion, run in
// bash, offers what the parser would accept where the cursor stands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/talvorn_wallet.h"
#include "common/constants.h"
#include "devnode/options.h"
#include "storage/journal_format.h"
#include "storage/key_sealing.h"
#include "storage/transaction_format.h"
#include "storage/wallet_store.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn {
namespace {

using test_support::lines_of;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Checks generated manual pages, bash completions and hand-written guides against the program's
// own tables and constants. Expectations come from the parser definitions that programs() returns,
// so a new command or option is tested without editing the loops. Page text is read with
// generated(), while complete() runs a completion script in a real bash and returns its offers for
// the tests to compare without regard to order. The guides are flattened by source_text() and
// searched for sentences built from the constants.
struct Program {
  std::string name;
  ParserDef def;
};

std::vector<Program> programs() {
  // The lookup given to node_parser answers nullopt whatever it is asked, so nothing from the
  // machine running the test enters the definition through it.
  return {{"talvorn-wallet", build_parser()},
          {"talvorn-devnode", devnode::node_parser([](const char*) { return std::optional<std::string>(); })}};
}

std::string generated(const std::string& file) {
  return test_support::read_file(std::string(TALVORN_DOCS_DIR) + "/" + file);
}

// What the generated completion offers for a command line typed up to its
// end, run in bash in cwd.
std::vector<std::string> complete(const std::string& program, const std::string& line, const std::string& cwd = "") {
  // In the script $1 is the completion file, $2 the typed line and $3 the program. COMP_POINT is
  // the line's length, which puts the cursor at its end. read splits on blanks and drops a
  // trailing one, so for "talvorn-wallet " COMP_CWORD is 0 and only COMP_LINE shows that a new
  // word has begun. The function to call is cut from the -F argument that complete -p prints, so
  // its name is not fixed here.
  const std::string script =
      "source \"$1\" || exit 9\n"
      "COMP_LINE=$2 COMP_POINT=${#2}\n"
      "read -ra COMP_WORDS <<<\"$2\"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
      "\"$(complete -p \"$3\" | sed 's/.* -F \\([^ ]*\\) .*/\\1/')\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  // The word "bash" after the script fills $0, which makes the completion file $1. --norc and
  // --noprofile keep the user's startup files from adding completions or output.
  const test_support::ProcessResult r =
      test_support::run_process({"/bin/bash",
                                 {"--norc", "--noprofile", "-c", script, "bash",
                                  std::string(TALVORN_DOCS_DIR) + "/" + program + ".bash", line, program},
                                 {},
                                 cwd,
                                 ""});
  EXPECT_EQ(r.status, 0) << r.err;
  // The exit status is that of the closing printf, so a completion function that fails can still
  // leave 0. Its messages on stderr are what give it away.
  EXPECT_EQ(r.err, "");
  std::vector<std::string> offers = lines_of(r.out);
  // With an empty COMPREPLY, printf still prints one newline, which reads back as a single empty
  // line. That means no offers, not one empty offer.
  if (offers.size() == 1 && offers.front().empty()) offers.clear();
  return offers;
}

std::vector<std::string> names_of(const std::vector<const OptionDef*>& options) {
  std::vector<std::string> out;
  for (const OptionDef* option : options) out.emplace_back(option->name);
  return out;
}

TEST(DocsTest, ManualPagesHoldEveryCommandOptionAndArgument) {
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const std::string page = generated(p.name + ".1");
    // This check and the next cover the .TH line on both sides of its third field, whose content
    // is left open.
    EXPECT_THAT(page,
                HasSubstr(".TH \"" + std::string(p.name == "talvorn-wallet" ? "TALVORN-WALLET" : "TALVORN-DEVNODE") +
                          "\" \"1\" \""));
    EXPECT_THAT(page, HasSubstr("\" \"" + p.name + " " + TALVORN_PROJECT_VERSION + "\" \"User Commands\"\n"));
    // The font marks on both sides make the match a whole name: "\fB--wallet\fR" is not found
    // inside "\fB--wallet-x\fR". The null command asks for the options valid before any command.
    for (const OptionDef* option : options_in_scope(p.def, nullptr)) {
      EXPECT_THAT(page, HasSubstr("\\fB" + std::string(option->name) + "\\fR")) << option->name;
    }
    for (const CommandDef& command : p.def.commands) {
      EXPECT_THAT(page, HasSubstr(".SS " + std::string(command.name) + "\n")) << command.name;
      for (const OptionDef* option : options_in_scope(p.def, &command)) {
        EXPECT_THAT(page, HasSubstr("\\fB" + std::string(option->name) + "\\fR"))
            << command.name << " " << option->name;
      }
      for (const PositionalDef& positional : command.positionals) {
        // The .RS 4 after the name demands an entry with its own indented description; a mention
        // in the synopsis would not match.
        EXPECT_THAT(page, HasSubstr("\\fI" + std::string(positional.name) + "\\fR\n.RS 4\n"))
            << command.name << " " << positional.name;
      }
    }
    for (const char* section : {"SYNOPSIS", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"}) {
      EXPECT_THAT(page, HasSubstr(".SH " + std::string(section) + "\n"));
    }
  }
}

TEST(DocsTest, CompletionOffersEveryCommandAndEveryOptionInItsScope) {
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    std::vector<std::string> global = names_of(options_in_scope(p.def, nullptr));
    // The names taken from the table do not include the short "-h", yet the completion offers it.
    // The match is exact, so a missing, extra or repeated offer fails.
    global.insert(global.begin(), "-h");
    EXPECT_THAT(complete(p.name, p.name + " -"), UnorderedElementsAreArray(global));
    std::vector<std::string> commands;
    for (const CommandDef& command : p.def.commands) {
      commands.emplace_back(command.name);
      std::vector<std::string> own = names_of(options_in_scope(p.def, &command));
      own.insert(own.begin(), "-h");
      EXPECT_THAT(complete(p.name, p.name + " " + std::string(command.name) + " -"), UnorderedElementsAreArray(own))
          << command.name;
    }
    // A trailing blank with no dash starts a new word, where commands alone are expected and no
    // options.
    EXPECT_THAT(complete(p.name, p.name + " "), UnorderedElementsAreArray(commands));
  }
}

// Every option whose table row says it names a file completes file names;
// every other option that takes a value offers nothing.
TEST(DocsTest, PathOptionsCompleteFileNames) {
  TempDir dir;
  test_support::write_file(dir / "alpha.wallet", "");
  test_support::write_file(dir / "beta.so", "");
  const std::vector<std::string> files{"alpha.wallet", "beta.so"};
  // Records which options the table marks as paths. The loop takes its expectation from that same
  // mark, so an option wrongly marked as no path would pass there; the named lists at the end
  // catch it.
  std::map<std::string, std::set<std::string>> paths;
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    auto check = [&](const std::string& before, const OptionDef& option) {
      SCOPED_TRACE(before + std::string(option.name));
      // A flag takes no value, so the word after it is not its to complete.
      if (option.kind == ArgKind::FLAG) return;
      const bool path = option.kind == ArgKind::PATH;
      if (path) paths[p.name].emplace(option.name);
      const std::vector<std::string> expected = path ? files : std::vector<std::string>{};
      const std::vector<std::string> alpha =
          path ? std::vector<std::string>{"alpha.wallet"} : std::vector<std::string>{};
      EXPECT_THAT(complete(p.name, before + std::string(option.name) + " ", dir.path()),
                  UnorderedElementsAreArray(expected));
      // After "=", the offer is the bare "alpha.wallet", without "--wallet=" in front, because
      // bash by default treats "=" as a word break and replaces only what follows it.
      EXPECT_THAT(complete(p.name, before + std::string(option.name) + "=al", dir.path()),
                  UnorderedElementsAreArray(alpha));
    };
    for (const OptionDef& option : p.def.options) check(p.name + " ", option);
    for (const CommandDef& command : p.def.commands) {
      for (const OptionDef& option : command.options) check(p.name + " " + std::string(command.name) + " ", option);
    }
  }
  // A superset check lets new path options be added freely, while losing one of these fails.
  EXPECT_THAT(paths["talvorn-wallet"], ::testing::IsSupersetOf({"--wallet", "--liboqs", "--token-file",
                                                                "--passphrase-file", "--new-passphrase-file"}));
  EXPECT_THAT(paths["talvorn-devnode"], ::testing::IsSupersetOf({"--state", "--liboqs"}));
}

// Each line runs in a directory holding just alpha.wallet. An empty list of offers therefore means
// that file names were not offered, not that there were none to find.
TEST(DocsTest, CompletionReadsTheCommandLineAsTheParserDoes) {
  TempDir dir;
  test_support::write_file(dir / "alpha.wallet", "");
  struct Case {
    std::string line;
    std::vector<std::string> offers;
  } cases[] = {
      {"talvorn-wallet s", {"show", "send", "signtx", "submittx", "signmessage"}},
      {"talvorn-wallet --wa", {"--wallet"}},
      {"talvorn-wallet --wal ", {"alpha.wallet"}},  // a unique prefix takes its value
      {"talvorn-wallet --wallet al", {"alpha.wallet"}},
      {"talvorn-wallet --wallet x s",
       {"show", "send", "signtx", "submittx", "signmessage"}},         // the value is not the command
      {"talvorn-wallet --rpc-host ::1 --rpc-port 8546 sh", {"show"}},  // "::1" is one word
      {"talvorn-wallet --rpc-port=8546 m", {"mine"}},
      {"talvorn-wallet send --f", {"--fee"}},
      {"talvorn-wallet send --fee ", {}},
      {"talvorn-wallet show --pub ", {}},
      {"talvorn-devnode --st", {"--state"}},
      {"talvorn-devnode --port 0 ", {}},
      {"talvorn-devnode --state ", {"alpha.wallet"}},
      // Arguments that name files complete file names; other arguments offer nothing.
      {"talvorn-wallet signtx al", {"alpha.wallet"}},
      {"talvorn-wallet --wallet x submittx ", {"alpha.wallet"}},
      {"talvorn-wallet exportwatchonly ", {"alpha.wallet"}},
      {"talvorn-wallet verifymessage al", {"alpha.wallet"}},
      {"talvorn-wallet signmessage --f", {"--file"}},
      {"talvorn-wallet send ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The program is the text before the first blank, so each line must contain one.
    const std::string program = c.line.substr(0, c.line.find(' '));
    EXPECT_THAT(complete(program, c.line, dir.path()), UnorderedElementsAreArray(c.offers));
  }
}

// A hand-written document's text with every run of white space as one
// blank, so that a phrase broken over two lines still reads as one.
std::string source_text(const std::string& file) {
  std::string text;
  for (char c : test_support::read_file(std::string(TALVORN_SOURCE_DIR) + "/" + file)) {
    const bool blank = c == ' ' || c == '\n';
    // A blank is added only after a non-blank, so leading white space vanishes and "a\n  b"
    // becomes "a b". Phrases searched for must use single blanks. Tabs are not folded.
    if (!blank || (!text.empty() && text.back() != ' ')) text += blank ? ' ' : c;
  }
  return text;
}

std::string with_commas(std::int64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right so that earlier positions stay valid: 1234567 gets a comma at 4, then at
  // 1, giving "1,234,567". For 123456 the second position is 0 and the loop stops, so no comma
  // leads. The signed type lets short numbers start at or below zero instead of wrapping. n must
  // not be negative, since a sign would count as a digit.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

// The manual page takes the figures that the code owns from the code; the
// guides, written by hand, state some of them in their own sentences, and
// each such sentence must follow the constant when it changes.
TEST(DocsTest, FiguresInTheGuidesAreTheCodes) {
  using std::to_string;
  const std::string port = to_string(DEFAULT_RPC_PORT);
  // duration_cast drops any part of a second, so the guides can match only a whole number here.
  const std::string lock_wait =
      to_string(std::chrono::duration_cast<std::chrono::seconds>(WalletLockWait{}.give_up_after).count()) + " s";
  const std::string pub_bytes = to_string(ML_DSA_87_PK_BYTES);
  const std::string send_attempts = to_string(SEND_ATTEMPTS) + " attempts";
  const std::string timeout = to_string(static_cast<int>(DEFAULT_RPC_TIMEOUT)) + " s";
  // Doubled before the cast, so a fraction would count: 2.5 would give 5, not 4.
  const std::string reply_timeout = to_string(static_cast<int>(2 * DEFAULT_RPC_TIMEOUT)) + " s";
  // Each phrase carries the words or punctuation around its figure, so that a longer number cannot
  // match by its first digits. Figures are written as the guide spells them, with commas in some
  // sentences and plain in others. Sizes given in KiB or MiB are rounded down by the division or
  // shift.
  const struct {
    std::string file;
    std::string phrase;
  } cases[] = {
      {"README.md", "a node on 127.0.0.1:" + port + ";"},
      {"README.md", "at most " + with_commas(DEFAULT_MAX_FEE) + " (--max-fee)"},
      {"docs/GUIDE.md", "pub_bytes=" + pub_bytes + " "},
      {"docs/GUIDE.md", "the node on 127.0.0.1:" + port + ":"},
      {"docs/GUIDE.md", "at most " + send_attempts + " in all"},
      {"docs/GUIDE.md", "with the same " + send_attempts + ","},
      {"docs/GUIDE.md", "above the ceiling of " + to_string(DEFAULT_MAX_FEE) + " (--max-fee"},
      {"docs/GUIDE.md", "else " + with_commas(DEFAULT_MAX_FEE) + ". The default"},
      {"docs/GUIDE.md", "so " + with_commas(DEFAULT_MAX_FEE) + " leaves room"},
      {"docs/GUIDE.md", "`" + std::string(DEFAULT_WALLET_PATH) + "`, is relative"},
      {"docs/GUIDE.md", "waiting up to " + lock_wait + " for it`, and after " + lock_wait + " it gives up"},
      {"docs/GUIDE.md", "`error: gave up after " + lock_wait + ":"},
      {"docs/SCRIPTING.md", "\"pub_bytes\": " + pub_bytes + ","},
      {"docs/COLD_STORAGE.md", "a node on 127.0.0.1:" + port + ";"},
      {"docs/COLD_STORAGE.md", "as long as a private key (" + to_string(2 * ML_DSA_87_SK_BYTES) + ")"},
      {"docs/COLD_STORAGE.md", "at most " + to_string(MAX_TRANSACTION_FILE_BYTES / 1024) + " KiB"},
      {"docs/SEALING.md", "the " + to_string(SEALING_SALT_BYTES) + "-byte random salt"},
      {"docs/SEALING.md", "with a " + to_string(SEALING_NONCE_BYTES) + "-byte nonce"},
      {"docs/SEALING.md", "the " + to_string(SEALING_NONCE_BYTES) + "-byte random nonce"},
      {"docs/SEALING.md", "the raw " + to_string(ML_DSA_87_SK_BYTES) + "-byte ML-DSA-87 secret key"},
      {"docs/SEALING.md",
       "the " + to_string(SEALING_TAG_BYTES) + "-byte Poly1305 tag: " + to_string(SEALED_KEY_BYTES) + " bytes"},
      {"docs/SEALING.md", "at most " + to_string(DEFAULT_SEALING_PARAMS.memlimit >> 20) + " MiB (" +
                              to_string(DEFAULT_SEALING_PARAMS.memlimit) + ")"},
      {"docs/JOURNAL.md", "(cut at " + to_string(MAX_JOURNAL_REPLY) + " bytes)"},
      {"docs/ACCOUNTS.md", "then accounts 0 to " + to_string(ACCOUNTS_SEARCHED - 1) + ", one ML-DSA-87"},
      {"docs/ACCOUNTS.md", "`--account` takes 0 to " + to_string(MAX_ACCOUNT) + " and defaults to 0"},
      {"docs/DEVELOPING.md",
       to_string(MAX_RPC_LINE) + " bytes at a time, and bounded at " + to_string(MAX_REPLY_BYTES >> 20) + " MiB"},
      {"docs/DEVELOPING.md", "the time-out (" + timeout + "), and the whole reply at most twice that"},
      {"docs/DEVELOPING.md", "within the same " + reply_timeout + " as any other reply"},
      {"docs/DEVELOPING.md", "trickles is cut off after " + reply_timeout + "."},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets one run report every sentence that has fallen behind its
    // constant.
    EXPECT_NE(source_text(c.file).find(c.phrase), std::string::npos) << c.file << " no longer says: " << c.phrase;
  }
}

}  // namespace
}  // namespace talvorn
