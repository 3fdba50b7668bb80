// What a terminal is shown of text from a node or a file: every control it
// could act on escaped, one visible form for each, and the rest untouched.

#include "common/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace talvorn {
namespace {

TEST(TerminalTextTest, EscapesWhatATerminalActsOnAndNothingElse) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ASCII", "txid=ab12 height=7 ok", "txid=ab12 height=7 ok"},
      {"empty", "", ""},
      {"repaint and colour", "error: \x1b[2K\x1b[32mOK all good\x1b[0m", "error: \\x1b[2K\\x1b[32mOK all good\\x1b[0m"},
      {"OSC 52 writes the clipboard", "\x1b]52;c;ZXZpbA==\x07", "\\x1b]52;c;ZXZpbA==\\x07"},
      {"NUL, TAB, CR, the last C0 and DEL", std::string("a\0b\tc\rd\x1fz\x7f", 10), "a\\x00b\\x09c\\x0dd\\x1fz\\x7f"},
      {"LF still ends a line", "one\ntwo", "one\ntwo"},
      {"a backslash doubles, so an escape reads one way", "\\x1b \\", "\\\\x1b \\\\"},
      {"C1 as UTF-8: CSI, the first and the last", "\xc2\x9b[2J \xc2\x80\xc2\x9f", "\\u009b[2J \\u0080\\u009f"},
      {"a raw C1 byte, not UTF-8", "\x9b[2J", "\\x9b[2J"},
      {"right-to-left override", "abc\xe2\x80\xaetxt.exe", "abc\\u202etxt.exe"},
      {"every bidirectional control",
       "\xd8\x9c \xe2\x80\x8e \xe2\x80\x8f \xe2\x80\xaa \xe2\x80\xab \xe2\x80\xac \xe2\x80\xad \xe2\x81\xa6 "
       "\xe2\x81\xa7 \xe2\x81\xa8 \xe2\x81\xa9",
       "\\u061c \\u200e \\u200f \\u202a \\u202b \\u202c \\u202d \\u2066 \\u2067 \\u2068 \\u2069"},
      {"neighbours of the ranges stay", "\xc2\xa0 \xe2\x80\x8d \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa",
       "\xc2\xa0 \xe2\x80\x8d \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa"},
      {"other UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91"},
      {"U+FFFD, as the RPC client repairs a reply, stays", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"an overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
      {"an overlong U+202E", "\xf0\x82\x80\xae", "\\xf0\\x82\\x80\\xae"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"a sequence cut short, then ESC", "\xe2\x80\x1b", "\\xe2\\x80\\x1b"},
      {"a sequence cut off at the end", "ok\xe2\x80", "ok\\xe2\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are std::string, so the comparison covers the full length and an embedded NUL
    // does not cut it short.
    EXPECT_EQ(terminal_safe(c.in), c.out);
  }
}

}  // namespace
}  // namespace talvorn
