/*
 * Strips one optional sign, parses the digits as an unsigned magnitude and range-checks that
 * against the sign; to_int64 turns an empty result into an exception.
 */
#include "common/integer.h"

#include <charconv>
#include <string>

#include "common/errors.h"

namespace talvorn {

std::optional<std::int64_t> parse_int64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // A second sign, as in "+-5", stops here, so from_chars below can fail only on overflow.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude as unsigned so that INT64_MIN is representable.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t MAX = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > MAX + 1) return std::nullopt;
    // Unsigned subtraction wraps without overflow: "-5" gives 2^64 - 5, which converts to -5, and
    // 2^63 becomes INT64_MIN.
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > MAX) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::int64_t to_int64(std::string_view text, std::string_view field) {
  if (auto value = parse_int64(text)) return *value;
  throw ValueError("invalid integer for " + std::string(field) + ": '" + std::string(text) + "'");
}

}  // namespace talvorn
