// A node's reply bytes, handled as the RPC client and the send flow handle
// them: the repaired text is valid UTF-8 (repairing it again changes
// nothing), its first line holds no line break, and parse_kv never fails.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "rpc/parse_kv.h"
#include "rpc/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = talvorn::utf8_replace_invalid(bytes);
  if (talvorn::utf8_replace_invalid(text) != text) std::abort();
  const std::string_view line = talvorn::first_line(text);
  if (line.find_first_of("\r\n") != std::string_view::npos) std::abort();
  for (const auto& [key, value] : talvorn::parse_kv(line)) {
    if (key.find_first_of(" \t") != std::string::npos || value.find_first_of(" \t") != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
