#pragma once
// Whitespace as the wallet's text formats see it: the ASCII blanks, line
// breaks and the separators \x1c-\x1f, like Python's str.strip and str.split.

#include <string_view>

namespace talvorn {

constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace talvorn
