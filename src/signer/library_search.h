#pragma once
// Where liboqs may be: an explicit path, TALVORN_LIBOQS, the usual install
// locations, the bare names for the system loader, and last the versioned
// name that the dynamic loader's cache lists.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvorn {

// Candidates 1 to 7, in order; the loader-cache lookup is separate because it
// runs a program and is needed only when all of these fail.
std::vector<std::string> liboqs_candidates(const std::optional<std::string>& explicit_path);

// The first library named "oqs" that `ldconfig -p` lists for this machine's
// architecture, e.g. "liboqs.so.9"; nullopt when it lists none or cannot run.
std::optional<std::string> find_in_loader_cache(std::string_view short_name = "oqs");

// The part of find_in_loader_cache that reads `ldconfig -p` output.
std::optional<std::string> pick_from_ldconfig(std::string_view listing, std::string_view short_name,
                                              std::string_view abi);

}  // namespace talvorn
