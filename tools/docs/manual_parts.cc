/*
 * Assembles the parts of a Manual that both programs share, with the callers supplying the wording
 * and this code the fixed names, numbers and order.
 */
#include "docs/manual_parts.h"

#include <utility>

#include "docs/roff.h"

namespace talvorn::docs {

Manual program_manual(std::string summary, std::string description, std::map<std::string, std::string> notes,
                      std::vector<ManualSection> sections, std::string_view other_program) {
  // Works on the function's own copy of the list, so See also comes last whatever the caller
  // passed. .BR sets its arguments in bold and roman by turns without a space between them, giving
  // name(1).
  sections.push_back({"See also", ".BR " + roff_escape(other_program) + " (1)\n"});
  return {std::move(summary), std::move(description), std::move(notes), std::move(sections)};
}

ManualSection environment_section(std::string_view rpc_token, std::string_view liboqs) {
  return {"Environment",
          roff_item(roff_bold("TALVORN_RPC_TOKEN"), rpc_token) + roff_item(roff_bold("TALVORN_LIBOQS"), liboqs)};
}

ManualSection exit_status_section(std::string_view success, std::string_view failure, const std::string& more_items) {
  return {"Exit status", roff_item(roff_bold("0"), success) + roff_item(roff_bold("1"), failure) +
                             roff_item(roff_bold("2"), "a usage error: the usage and the reason on standard error") +
                             more_items};
}

}  // namespace talvorn::docs
