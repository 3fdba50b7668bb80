/*
 * Turns plain text into roff by escaping it once and wrapping it in font changes or macros, so
 * text that is roff already must not be passed as text.
 */
#include "docs/roff.h"

namespace talvorn::docs {

std::string roff_escape(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // \& prints nothing but keeps the character from starting a request: ".so" becomes "\&.so".
    // The start of the text counts as a line start too.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string roff_bold(std::string_view text) { return "\\fB" + roff_escape(text) + "\\fR"; }

std::string roff_italic(std::string_view text) { return "\\fI" + roff_escape(text) + "\\fR"; }

std::string roff_paragraph(std::string_view text) { return ".PP\n" + roff_escape(text) + "\n"; }

std::string roff_item(std::string_view tag, std::string_view text) {
  std::string out = ".TP\n" + std::string(tag) + "\n";
  if (!text.empty()) out += roff_escape(text) + "\n";
  return out;
}

std::string roff_example(std::string_view lines) { return ".PP\n.RS 4\n.nf\n" + roff_escape(lines) + "\n.fi\n.RE\n"; }

}  // namespace talvorn::docs
