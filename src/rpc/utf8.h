#pragma once

#include <string>
#include <string_view>

namespace talvorn {

// Returns bytes as valid UTF-8, every maximal invalid subsequence replaced by
// one U+FFFD (the practice of Python's errors="replace" and of the Unicode
// standard).
std::string utf8_replace_invalid(std::string_view bytes);

// The text before the first line break (LF, CR or CR LF).
std::string_view first_line(std::string_view text);

}  // namespace talvorn
