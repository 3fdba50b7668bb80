#pragma once
// Whitespace as the wallet's text formats see it: the ASCII blanks, line
// breaks and the separators \x1c-\x1f, like Python's str.strip and str.split.

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace talvorn {

constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The words of a line: runs of non-whitespace; leading and trailing
// whitespace produce none. The views point into line.
inline std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Calls line_fn with every line of text, without its line end; a line ends
// at LF, CR or CR LF, and a last line without one still counts. memchr finds
// the breaks (find_first_of would call it once per byte, and the wallet file
// read at every start is 15 KB), and the next break of each kind is kept, so
// the text is scanned once however its lines end.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& line_fn) {
  auto next = [text](char c, std::size_t from) { return std::min(text.find(c, from), text.size()); };
  std::size_t lf = next('\n', 0);
  std::size_t cr = next('\r', 0);
  std::size_t start = 0;
  while (start < text.size()) {
    if (lf < start) lf = next('\n', start);
    if (cr < start) cr = next('\r', start);
    const std::size_t end = std::min(lf, cr);
    line_fn(text.substr(start, end - start));
    start = end + 1;
    if (end == cr && lf == start) ++start;  // CR LF
  }
}

// Appends one line of the wallet's key=value files: "key=value" and its
// line end. Text is a std::string or a secret's SecretText.
template <typename Text>
void append_line(Text& text, std::string_view key, std::string_view value) {
  text += key;
  text += '=';
  text += value;
  text += '\n';
}

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Whether a and b are the same text with ASCII letters in either case.
inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Whether text holds lower_needle with ASCII letters in either case; no
// copy of text is made, so a secret in it is not spread further. Horspool's
// skips over the lowered text: every line the wallet sends is searched for
// its 9,792-digit key, and a signed line is some 15 KB.
inline bool contains_ignoring_case(std::string_view text, std::string_view lower_needle) {
  const std::size_t length = lower_needle.size();
  if (length == 0 || text.size() < length) return false;
  std::array<std::size_t, 256> skip;
  skip.fill(length);
  for (std::size_t i = 0; i + 1 < length; ++i) skip[static_cast<unsigned char>(lower_needle[i])] = length - 1 - i;
  for (std::size_t at = 0; at + length <= text.size();) {
    std::size_t left = length;
    while (left > 0 && ascii_lower(text[at + left - 1]) == lower_needle[left - 1]) --left;
    if (left == 0) return true;
    at += skip[static_cast<unsigned char>(ascii_lower(text[at + length - 1]))];
  }
  return false;
}

// Permission bits as ls and chmod show them: "0644".
inline std::string octal_mode(unsigned mode) {
  char buf[8];
  (void)std::snprintf(buf, sizeof buf, "%04o", mode & 07777u);  // four digits always fit
  return buf;
}

}  // namespace talvorn
