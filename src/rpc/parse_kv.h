#pragma once

#include <map>
#include <string>
#include <string_view>

namespace talvorn {

// Splits a reply line into key=value words: words are separated by runs of
// whitespace, each word is cut at its first "=", words without "=" are
// ignored and a later key replaces an earlier one.
std::map<std::string, std::string> parse_kv(std::string_view line);

// Whitespace as the reply and request formats see it (ASCII).
bool is_space(char c);

}  // namespace talvorn
