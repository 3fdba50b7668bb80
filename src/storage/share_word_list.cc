/*
 * Finds words in the sorted table, exactly by binary search or by their first four letters with a
 * linear scan; both compare bytes, so upper case matches nothing.
 */
#include "storage/share_word_list.h"

#include <algorithm>
#include <iterator>

namespace talvorn {

std::optional<unsigned> share_word_index(std::string_view word) {
  const auto* const end = std::end(SHARE_WORDS);
  const auto* const it =
      std::lower_bound(std::begin(SHARE_WORDS), end, word,
                       [](const char* entry, std::string_view w) { return std::string_view(entry) < w; });
  if (it == end || std::string_view(*it) != word) return std::nullopt;
  return static_cast<unsigned>(it - std::begin(SHARE_WORDS));
}

std::optional<std::string_view> share_word_by_prefix(std::string_view word) {
  constexpr std::size_t PREFIX = 4;
  if (word.size() < PREFIX) return std::nullopt;
  const std::string_view prefix = word.substr(0, PREFIX);
  for (const auto& entry : SHARE_WORDS) {
    // Later letters are not compared, so the result is a suggestion rather than a match: "academy"
    // gives "academic".
    if (std::string_view(entry).substr(0, PREFIX) == prefix) return std::string_view(entry);
  }
  return std::nullopt;
}

}  // namespace talvorn
