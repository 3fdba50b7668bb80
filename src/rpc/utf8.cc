#include "rpc/utf8.h"

#include <algorithm>
#include <cstdint>

namespace talvorn {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct LeadRule {
  std::uint8_t lo, hi;                // lead byte range
  int continuation;                   // continuation bytes that follow
  std::uint8_t second_lo, second_hi;  // allowed range of the first continuation byte
};

// Well-formed UTF-8 (Unicode table 3-7): the first continuation byte's range
// excludes overlong forms, surrogates and code points above U+10FFFF.
constexpr LeadRule RULES[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF}, {0xED, 0xED, 2, 0x80, 0x9F},
    {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF}, {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

const LeadRule* rule_for(std::uint8_t lead) {
  for (const LeadRule& rule : RULES) {
    if (lead >= rule.lo && lead <= rule.hi) return &rule;
  }
  return nullptr;
}

// Length of the well-formed sequence at the start of s, or, negated, the
// length of the maximal invalid subsequence there (at least 1).
int scan(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  if (byte(0) < 0x80) return 1;
  const LeadRule* rule = rule_for(byte(0));
  if (rule == nullptr) return -1;
  for (int k = 1; k <= rule->continuation; ++k) {
    if (static_cast<std::size_t>(k) >= s.size()) return -k;
    std::uint8_t lo = k == 1 ? rule->second_lo : 0x80;
    std::uint8_t hi = k == 1 ? rule->second_hi : 0xBF;
    if (byte(k) < lo || byte(k) > hi) return -k;
  }
  return rule->continuation + 1;
}

}  // namespace

std::string utf8_replace_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    // A run of ASCII (all of a usual reply) is copied in one piece.
    const std::size_t ascii = static_cast<std::size_t>(
        std::find_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
        bytes.begin());
    out.append(bytes.substr(0, ascii));
    bytes.remove_prefix(ascii);
    if (bytes.empty()) break;
    int n = scan(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(n)));
    } else {
      out.append(REPLACEMENT);
      n = -n;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return out;
}

std::string_view first_line(std::string_view text) {
  return text.substr(0, std::min(text.find_first_of("\r\n"), text.size()));
}

}  // namespace talvorn
