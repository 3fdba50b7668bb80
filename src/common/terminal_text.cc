#include "common/terminal_text.h"

#include <cstdint>

#include "common/hex.h"

namespace talvorn {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The code points of two bytes or more that a terminal acts on: the C1
// controls, then the bidirectional ones.
constexpr CodePointRange ESCAPED_CODE_POINTS[] = {
    {.first = 0x0080, .last = 0x009F}, {.first = 0x061C, .last = 0x061C}, {.first = 0x200E, .last = 0x200F},
    {.first = 0x202A, .last = 0x202E}, {.first = 0x2066, .last = 0x2069},
};

bool escaped(char32_t code_point) {
  for (const CodePointRange& range : ESCAPED_CODE_POINTS) {
    if (code_point >= range.first && code_point <= range.last) return true;
  }
  return false;
}

void append_hex(std::string& out, std::string_view prefix, std::uint32_t value, std::size_t bytes) {
  out += prefix;
  out += hex_of_int(value, bytes);
}

// The lead bytes of the UTF-8 sequences of two bytes or more: how long the
// sequence is, the lead's bits of the code point, and the least code point
// of that length (a smaller one is an overlong form).
struct LeadByte {
  unsigned char first;
  unsigned char last;
  std::size_t length;
  unsigned char bits;
  char32_t min;
};
constexpr LeadByte LEAD_BYTES[] = {
    {.first = 0xC2, .last = 0xDF, .length = 2, .bits = 0x1F, .min = 0x80},
    {.first = 0xE0, .last = 0xEF, .length = 3, .bits = 0x0F, .min = 0x800},
    {.first = 0xF0, .last = 0xF4, .length = 4, .bits = 0x07, .min = 0x10000},
};

// A well-formed sequence of two bytes or more at the start of text (no
// overlong form, no surrogate, nothing above U+10FFFF): its length and code
// point, or a length of 0.
struct Decoded {
  std::size_t length = 0;
  char32_t code_point = 0;
};

Decoded decode(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  for (const LeadByte& form : LEAD_BYTES) {
    if (lead < form.first || lead > form.last) continue;
    if (text.size() < form.length) return {};
    char32_t code_point = lead & form.bits;
    for (std::size_t i = 1; i < form.length; ++i) {
      const auto next = static_cast<unsigned char>(text[i]);
      if ((next & 0xC0) != 0x80) return {};
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (code_point < form.min || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return {};
    return {form.length, code_point};
  }
  return {};
}

}  // namespace

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '\\') {
        out += "\\\\";
      } else if ((byte < 0x20 && byte != '\n') || byte == 0x7F) {
        append_hex(out, "\\x", byte, 1);
      } else {
        out += text[i];
      }
      ++i;
      continue;
    }
    const Decoded decoded = decode(text.substr(i));
    if (decoded.length == 0) {
      append_hex(out, "\\x", byte, 1);
      ++i;
    } else if (escaped(decoded.code_point)) {
      append_hex(out, "\\u", decoded.code_point, 2);
      i += decoded.length;
    } else {
      out.append(text.substr(i, decoded.length));
      i += decoded.length;
    }
  }
  return out;
}

}  // namespace talvorn
