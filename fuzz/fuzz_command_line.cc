// Any argument vector (NUL-separated input) parses, asks for help, or is a
// usage error; the parser itself never throws or crashes.

#include <cstdint>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "common/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> argv(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      argv.emplace_back();
    } else {
      argv.back() += static_cast<char>(data[i]);
    }
  }
  const talvorn::ParseResult result = talvorn::parse_command_line(talvorn::build_parser(), argv);
  (void)result;
  return 0;
}
