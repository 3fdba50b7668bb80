#pragma once
// The node's entry: options, the chain (loaded from its state file when one
// is named), the handler and the server, and failures turned into one error
// line and an exit status.

#include <string>
#include <vector>

namespace talvorn::devnode {

// args excludes the program name. Returns 0 after a clean stop, 1 when the
// node cannot start, 2 for a bad command line.
int node_main(const std::vector<std::string>& args);

}  // namespace talvorn::devnode
