#pragma once
// Pieces of a manual page in the man(7) macros, from plain text: every text
// is escaped here, so the hand-written parts of a manual are plain strings.

#include <string>
#include <string_view>

namespace talvorn::docs {

// Text safe in roff: backslashes and hyphen-minus escaped (so that options
// and commands copied from the page work), and a line that would begin with
// a control character guarded.
std::string roff_escape(std::string_view text);

std::string roff_bold(std::string_view text);
std::string roff_italic(std::string_view text);

// A paragraph of running text.
std::string roff_paragraph(std::string_view text);
// A tagged paragraph: the tag is roff already (from roff_bold and the like).
std::string roff_item(std::string_view tag, std::string_view text);
// Lines shown as typed (commands, file contents), indented.
std::string roff_example(std::string_view lines);

}  // namespace talvorn::docs
