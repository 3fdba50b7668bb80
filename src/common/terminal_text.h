#pragma once
// Text from elsewhere (a node's reply, a file) as a terminal may be shown
// it: a terminal acts on control characters, so a hostile line could
// repaint what the user sees ("\x1b[2K"), write the clipboard (OSC 52) or
// reorder the characters shown (U+202E), and it must not.

#include <string>
#include <string_view>

namespace talvorn {

// Returns text with every character a terminal could act on replaced by a
// visible escape, and everything else as it was:
// - the C0 controls but LF (TAB and CR among them) and DEL: "\x1b", "\x09",
//   "\x7f" (two lower-case hex digits);
// - the C1 controls (U+0080 to U+009F) and the bidirectional controls
//   (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069): "\u009b",
//   "\u202e" (four lower-case hex digits);
// - each byte that is not part of well-formed UTF-8 (a raw 0x9b is CSI to
//   a terminal that reads Latin-1): "\x9b";
// - a backslash: "\\", so that every escape reads one way only.
// LF stays: it ends a line, as it does in the result that holds it.
std::string terminal_safe(std::string_view text);

}  // namespace talvorn
