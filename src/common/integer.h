#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvorn {

// An optional sign followed by decimal digits, within 64 bits; anything else
// (blanks, "0x", "1e3", "7x") is nullopt.
std::optional<std::int64_t> parse_int64(std::string_view text);

// As parse_int64, but a text that is not an integer is a ValueError naming
// the field ("invalid integer for next_nonce: '7x'").
std::int64_t to_int64(std::string_view text, std::string_view field);

}  // namespace talvorn
