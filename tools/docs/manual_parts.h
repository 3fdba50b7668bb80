#pragma once
// What the two programs' manuals have alike, each in its own words: the two
// environment variables both read, the exit statuses of the option parser
// they share, and a SEE ALSO that names the other program.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "docs/man_page.h"

namespace talvorn::docs {

// The program's Manual: its sections, then SEE ALSO naming other_program.
Manual program_manual(std::string summary, std::string description, std::map<std::string, std::string> notes,
                      std::vector<ManualSection> sections, std::string_view other_program);

// ENVIRONMENT: what TALVORN_RPC_TOKEN and TALVORN_LIBOQS are to the program.
ManualSection environment_section(std::string_view rpc_token, std::string_view liboqs);

// EXIT STATUS: what 0 and 1 mean for the program, then 2, a usage error for
// both, then more_items (roff items) for statuses of the program's own.
ManualSection exit_status_section(std::string_view success, std::string_view failure,
                                  const std::string& more_items = "");

}  // namespace talvorn::docs
