#include "rpc/parse_kv.h"

namespace talvorn {

std::map<std::string, std::string> parse_kv(std::string_view line) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    std::string_view word = line.substr(start, i - start);
    std::size_t eq = word.find('=');
    if (eq != std::string_view::npos) out[std::string(word.substr(0, eq))] = std::string(word.substr(eq + 1));
  }
  return out;
}

}  // namespace talvorn
