#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/text.h"

namespace talvorn {

// Splits a reply line into key=value words: words are separated by runs of
// whitespace, each word is cut at its first "=", words without "=" are
// ignored and a later key replaces an earlier one.
std::map<std::string, std::string> parse_kv(std::string_view line);

}  // namespace talvorn
