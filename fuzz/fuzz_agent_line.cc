// A line to or from the signing agent, as the agent reads a request and the
// wallet its reply (any process of the user may write to the socket): the
// readers never fail, and a sign or message request or a setup that reads back is
// written again as a line that reads back the same.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/agent_launch.h"
#include "app/agent_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  (void)talvorn::parse_agent_reply(line);
  if (const auto request = talvorn::parse_sign_request(line)) {
    const std::string again = talvorn::format_sign_request(*request);
    const auto reread = talvorn::parse_sign_request(again);
    if (!reread || talvorn::format_sign_request(*reread) != again) std::abort();
  }
  if (const auto message = talvorn::parse_message_request(line)) {
    const std::string again = talvorn::format_message_request(*message);
    const auto reread = talvorn::parse_message_request(again);
    if (!reread || talvorn::format_message_request(*reread) != again) std::abort();
  }
  if (const auto setup = talvorn::parse_agent_setup(line)) {
    const std::string again = talvorn::format_agent_setup(*setup);
    const auto reread = talvorn::parse_agent_setup(again);
    if (!reread || talvorn::format_agent_setup(*reread) != again) std::abort();
  }
  return 0;
}
