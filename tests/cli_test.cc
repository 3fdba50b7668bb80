// The command line through the wallet's main, in this process: help,
// version and usage errors, for every sub-command of the real table. None
// of these reaches a node or a wallet file. (cli_operations_test.cc runs the
// binary for what each sub-command prints, sends and refuses.)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/command_table.h"
#include "support/cli_runner.h"
#include "support/in_process_main.h"
#include "support/wallet_files.h"

namespace talvorn {
namespace {

using test_support::lines_of;
using test_support::RunResult;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every sub-command of the wallet's own table, new ones included.
std::vector<std::string> commands() {
  std::vector<std::string> names;
  // Each name is copied into a std::string, so the returned list does not depend on how long the
  // parser's table lives.
  for (const CommandDef& command : build_parser().commands) names.emplace_back(command.name);
  return names;
}

// Builds the trace text for a failing row. Each argument is quoted so that an empty one or one
// with a space stays visible: {"show", "extra"} gives talvorn-wallet 'show' 'extra', and an empty
// argv gives the bare program name.
std::string describe(const std::vector<std::string>& argv) {
  std::string out = "talvorn-wallet";
  for (const std::string& arg : argv) out += " '" + arg + "'";
  return out;
}

// No row reaches a node or the wallet file: each runs main in process.
RunResult run_fresh(const std::vector<std::string>& argv) { return test_support::run_wallet_main(argv); }

TEST(CliTest, HelpAndVersionGoToStdout) {
  // The last two rows fix precedence: help after a sub-command shows that sub-command's usage even
  // with a global option in front, and "send --help X" succeeds although its amount is missing, so
  // help must be acted on before required arguments are checked.
  struct Case {
    std::vector<std::string> argv;
    std::string starts;
  } cases[] = {
      {{"-h"}, "usage: talvorn-wallet [-h]"},
      {{"--help"}, "usage: talvorn-wallet [-h]"},
      {{"--wallet", "w", "show", "-h"}, "usage: talvorn-wallet show [-h]"},
      {{"send", "--help", "X"}, "usage: talvorn-wallet send [-h]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.argv));
    const RunResult r = run_fresh(c.argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith(c.starts));
    EXPECT_EQ(r.err, "");
  }
  const RunResult top = run_fresh({"--help"});
  const std::vector<std::string> names = commands();
  // With an empty table the loop below would pass without checking anything.
  ASSERT_FALSE(names.empty());
  for (const std::string& command : names) {
    // The line break and indent in front and the space behind tie the match to a row of the
    // command list, so neither a mention in running text nor a longer name with the same beginning
    // can satisfy it.
    EXPECT_THAT(top.out, HasSubstr(std::string("\n    ") + command + " ")) << command;
    for (const char* flag : {"-h", "--help"}) {
      SCOPED_TRACE(command + " " + flag);
      // Nothing but the flag is passed, so commands with required arguments, such as send and
      // waittx, must answer help without complaining about them.
      const RunResult r = run_fresh({command, flag});
      EXPECT_EQ(r.status, 0);
      EXPECT_THAT(r.out, StartsWith(std::string("usage: talvorn-wallet ") + command + " [-h]"));
      EXPECT_EQ(r.err, "");
    }
  }
  // Every global option says in one line what it is for.
  for (const OptionDef& option : build_parser().options) EXPECT_FALSE(option.help.empty()) << option.name;
  const RunResult version = run_fresh({"--version"});
  EXPECT_EQ(version.status, 0);
  // Compared whole, unlike the help texts: the version output is exactly this one line.
  EXPECT_EQ(version.out, std::string("talvorn-wallet ") + TALVORN_PROJECT_VERSION + "\n");
  EXPECT_EQ(version.err, "");
}

TEST(CliTest, UsageErrorsShowTheUsageAndOneErrorLine) {
  // The numeric rows sit on the limits: 9223372036854775808 is one above the largest signed 64-bit
  // value and -9223372036854775809 one below the smallest, while 65536 and -1 are the first ports
  // outside 0..65535. The out-of-range ports parse as integers, so they must fail on the range and
  // not as invalid numbers.
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> error_has;  // all on the error line
  } cases[] = {
      {{}, {"command"}},
      {{"--wallet", "w"}, {"command"}},
      {{"frobnicate"}, {"frobnicate"}},
      {{"--bogus", "show"}, {"--bogus"}},
      {{"-x", "show"}, {"-x"}},
      {{"show", "extra"}, {"extra"}},
      {{"send", "ADDR"}, {"amount"}},
      {{"--wallet"}, {"--wallet"}},
      {{"send", "ADDR", "5", "--fee"}, {"--fee"}},
      {{"--rpc-port", "abc", "show"}, {"--rpc-port", "abc"}},
      {{"send", "ADDR", "5", "--fee", "1.5"}, {"--fee", "1.5"}},
      {{"send", "ADDR", "9223372036854775808"}, {"amount", "9223372036854775808"}},
      {{"send", "ADDR", "-9223372036854775809"}, {"amount", "-9223372036854775809"}},
      {{"--rpc-port", "70000", "show"}, {"--rpc-port", "70000", "range", "65535"}},
      {{"--rpc-port", "65536", "show"}, {"--rpc-port", "65536", "range", "65535"}},
      {{"--rpc-port", "-1", "show"}, {"--rpc-port", "-1", "range", "0"}},
      {{"--rpc", "1", "show"}, {"ambiguous", "--rpc"}},
      {{"show", "--rpc-host", "127.0.0.1"}, {"--rpc-host", "(global options go before the command)"}},
      {{"getinfo", "--wallet", "w"}, {"--wallet", "(global options go before the command)"}},
      {{"getinfo", "--wal", "w"}, {"--wal", "(global options go before the command)"}},
      {{"show", "--pub=1"}, {"--pub"}},
      {{"show", "--version"}, {"--version"}},
      {{"balance", "a", "b"}, {"unrecognized arguments: b"}},
      {{"waittx"}, {"required: txid"}},
      {{"waittx", "T", "2", "3"}, {"unrecognized arguments: 3"}},
      {{"waittx", "T", "x"}, {"confirmations", "'x'"}},
      {{"send", "ADDR", "5", "--confirmations", "0"}, {"--confirmations", "range"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.argv));
    const RunResult r = run_fresh(c.argv);
    // Status 2 is for a command line that does not parse; the refusals in
    // cold_storage_e2e_test.cc, where a command did start, expect 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("usage: talvorn-wallet"));
    const std::vector<std::string> lines = lines_of(r.err);
    // Calling back() on an empty vector is undefined, so a run that printed nothing has to stop
    // here; being fatal, the assertion also skips the remaining rows.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(r.err.back(), '\n');
    // Counts lines over the whole of standard error, so a second report among the usage lines
    // fails even when the last line is right.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("error:") != std::string::npos; }),
              1);
    // No colon follows the name here, because a sub-command's error reads "talvorn-wallet send:
    // error: ".
    EXPECT_THAT(lines.back(), StartsWith("talvorn-wallet"));
    EXPECT_THAT(lines.back(), HasSubstr(": error: "));
    // Only the last line is searched: an option name that merely appears in the usage above it
    // does not count.
    for (const std::string& part : c.error_has) EXPECT_THAT(lines.back(), HasSubstr(part));
  }
}

// The error line whole, for the kinds of usage error: the program or the
// sub-command it names, what is wrong, and the argument as given.
TEST(CliTest, UsageErrorLinesReadInFull) {
  struct Case {
    std::vector<std::string> argv;
    std::string error_line;
  } cases[] = {
      {{}, "talvorn-wallet: error: the following arguments are required: command"},
      {{"show", "extra"}, "talvorn-wallet show: error: unrecognized arguments: extra"},
      {{"send", "ADDR"}, "talvorn-wallet send: error: the following arguments are required: amount"},
      {{"--wallet"}, "talvorn-wallet: error: argument --wallet: expected one argument"},
      {{"--rpc-port", "abc", "show"},
       "talvorn-wallet: error: argument --rpc-port: invalid 64-bit integer value: 'abc'"},
      {{"--rpc-port", "70000", "show"}, "talvorn-wallet: error: argument --rpc-port: 70000 is out of range 0..65535"},
      {{"show", "--rpc-host", "127.0.0.1"},
       "talvorn-wallet show: error: unrecognized arguments: --rpc-host (global options go before the command)"},
      {{"getinfo", "--wal", "w"},
       "talvorn-wallet getinfo: error: unrecognized arguments: --wal (global options go before the command)"},
      {{"--bogus", "show"}, "talvorn-wallet: error: unrecognized arguments: --bogus"},
      {{"--rpc", "1", "show"},
       "talvorn-wallet: error: ambiguous option: --rpc could match --rpc-host, --rpc-port, --rpc-token"},
      {{"send", "ADDR", "5", "--fee"}, "talvorn-wallet send: error: argument --fee: expected one argument"},
      {{"send", "ADDR", "5", "--fee", "1.5"},
       "talvorn-wallet send: error: argument --fee: invalid 64-bit integer value: '1.5'"},
      {{"send", "ADDR", "9223372036854775808"},
       "talvorn-wallet send: error: argument amount: invalid 64-bit integer value: '9223372036854775808'"},
      {{"--rpc-port", "-1", "show"}, "talvorn-wallet: error: argument --rpc-port: -1 is out of range 0..65535"},
      {{"show", "--pub=1"}, "talvorn-wallet show: error: argument --pub: ignored explicit argument '1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.argv));
    const RunResult r = run_fresh(c.argv);
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    // The usage text above the error line is left out of the comparison, so new options do not
    // break these rows.
    EXPECT_EQ(lines.back(), c.error_line);
  }
}

// The hint names a global option only: an unknown option, or one before the
// command, gets the plain refusal.
TEST(CliTest, OnlyAGlobalOptionAfterTheCommandGetsTheHint) {
  // In the last row --rpc fits three global options, so it stands for no single one and gets no
  // hint, whereas --wal, which the tests above expect to get the hint, fits only --wallet.
  for (const std::vector<std::string>& argv :
       std::vector<std::vector<std::string>>{{"show", "--bogus"}, {"--bogus", "show"}, {"show", "--rpc", "1"}}) {
    SCOPED_TRACE(describe(argv));
    const RunResult r = run_fresh(argv);
    EXPECT_EQ(r.status, 2);
    // The phrase is searched without its parentheses and in all of standard error, so a hint
    // punctuated differently or put on another line is caught too.
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("global options go before the command")));
  }
}

}  // namespace
}  // namespace talvorn
