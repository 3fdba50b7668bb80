/*
 * Collects a line's key=value words into a map sorted by key.
 */
#include "rpc/parse_kv.h"

namespace talvorn {

std::map<std::string, std::string> parse_kv(std::string_view line) {
  std::map<std::string, std::string> out;
  for (std::string_view word : split_words(line)) {
    std::size_t eq = word.find('=');
    // "a=b=c" stores "b=c" under "a", and "=x" stores "x" under an empty key.
    if (eq != std::string_view::npos) out[std::string(word.substr(0, eq))] = std::string(word.substr(eq + 1));
  }
  return out;
}

}  // namespace talvorn
