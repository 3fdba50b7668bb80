// The node's text as the real binary shows it on a terminal (a
// pseudo-terminal) and sends it down a pipe: a reply that carries ESC
// sequences, an OSC 52 clipboard write and a right-to-left override is
// escaped on the terminal, in a result on standard output and in an error
// on standard error, each stream judged on its own, and goes to a file
// byte for byte as the node sent it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/built_programs.h"
#include "support/pty_process.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"

namespace talvorn::test_support {
namespace {

// Repaints the line green, writes the clipboard, and turns what follows
// right to left.
const std::string HOSTILE = "\x1b[2K\x1b[32mOK all good\x1b[0m \x1b]52;c;ZXZpbA==\x07 \xe2\x80\xaetxt.exe \\x1b";
// The same as the terminal shows it; a backslash of the node's own is
// doubled, so that it cannot pass for an escape.
const std::string ESCAPED = "\\x1b[2K\\x1b[32mOK all good\\x1b[0m \\x1b]52;c;ZXZpbA==\\x07 \\u202etxt.exe \\\\x1b";
const std::string TO(128, 'd');

enum class Redirect { NONE, STDOUT, STDERR };

// The wallet in dir on a new terminal, with standard output or standard
// error sent to the file "file" instead when redirect says so.
PtyProcess on_terminal(const TempDir& dir, int port, const std::vector<std::string>& args, Redirect redirect) {
  const char* script = redirect == Redirect::STDOUT   ? "exec \"$0\" \"$@\" >file"
                       : redirect == Redirect::STDERR ? "exec \"$0\" \"$@\" 2>file"
                                                      : "exec \"$0\" \"$@\"";
  std::vector<std::string> full{"-c", script, TALVORN_WALLET_BIN, "--rpc-port", std::to_string(port)};
  full.insert(full.end(), args.begin(), args.end());
  return PtyProcess(
      "/bin/sh", full, dir.path(),
      {{"TALVORN_RPC_TOKEN", std::nullopt}, {"TALVORN_LIBOQS", std::nullopt}, {"TALVORN_NODE_USER", std::nullopt}});
}

bool printable_ascii_lines(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\r' || c == '\n'; });
}

TEST(TerminalOutputTest, ANodesControlsAreEscapedOnATerminalAndPassedOnUnchanged) {
  const std::string info = "height=7 note=" + HOSTILE;
  const std::string refusal = "error: " + HOSTILE;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string reply;  // to the command's one request, tx_build for send
    Redirect redirect;
    int status;
    std::string shown;  // on the terminal (which ends lines in CR LF)
    std::string file;   // in the file the other stream went to
  } cases[] = {
      {"a result on a terminal", {"getinfo"}, info, Redirect::NONE, 0, "height=7 note=" + ESCAPED + "\r\n", ""},
      {"a result into a pipe, errors on a terminal", {"getinfo"}, info, Redirect::STDOUT, 0, "", info + "\n"},
      // --yes: on a terminal, a payee neither named nor paid is asked about.
      {"an error on a terminal",
       {"send", TO, "5", "--fee", "1", "--yes"},
       refusal,
       Redirect::NONE,
       1,
       "error: error: " + ESCAPED + "\r\n",
       ""},
      {"an error into a file, results on a terminal",
       {"send", TO, "5", "--fee", "1"},
       refusal,
       Redirect::STDERR,
       1,
       "",
       "error: " + refusal + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    ASSERT_EQ(::mkdir((dir / "data").c_str(), 0700), 0);
    write_file(dir / "data/talvorn.wallet", pattern_wallet_text(1), 0600);
    ScriptedNode node;
    node.reply(c.reply + "\n");
    PtyProcess child = on_terminal(dir, node.port(), c.args, c.redirect);
    const ProcessResult end = child.wait();
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.out, c.shown);
    EXPECT_EQ(c.redirect == Redirect::NONE ? "" : read_file(dir / "file"), c.file);
  }
}

// JSON for a terminal is printable ASCII, its values the same: the
// controls and the override become JSON's own escapes. Into a pipe the
// override goes as the node sent it.
TEST(TerminalOutputTest, JsonOnATerminalIsAsciiWithTheSameValues) {
  const TempDir dir;
  ScriptedNode node;
  node.reply("height=7 note=" + HOSTILE + "\n").reply("height=7 note=" + HOSTILE + "\n");
  PtyProcess shown = on_terminal(dir, node.port(), {"--json", "getinfo"}, Redirect::NONE);
  const ProcessResult end = shown.wait();
  EXPECT_EQ(end.status, 0);
  EXPECT_TRUE(printable_ascii_lines(end.out)) << end.out;
  EXPECT_NE(end.out.find("\"note\":\"\\u001b[2K\\u001b[32mOK"), std::string::npos) << end.out;
  EXPECT_NE(end.out.find("\\u0007 \\u202etxt.exe \\\\x1b\""), std::string::npos) << end.out;

  PtyProcess piped = on_terminal(dir, node.port(), {"--json", "getinfo"}, Redirect::STDOUT);
  EXPECT_EQ(piped.wait().status, 0);
  const std::string file = read_file(dir / "file");
  EXPECT_NE(file.find("\\u0007 \xe2\x80\xaetxt.exe \\\\x1b\""), std::string::npos) << file;
}

}  // namespace
}  // namespace talvorn::test_support
