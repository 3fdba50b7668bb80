#pragma once
// Where liboqs may be: an explicit path, TALVORN_LIBOQS, the usual install
// locations, the bare names for the system loader, the versioned name that
// the dynamic loader's cache lists, and last the ML-DSA-87 provider that an
// installed copy of the programs carries beside them.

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

// The provider installed with the running program (BUNDLED_PROVIDER_FROM_BINDIR
// from the directory of /proc/self/exe), when that file exists: a build tree
// has none, so there the search ends with the loader cache as before.
std::optional<std::string> find_bundled_provider();

// Where the provider belongs for a program at program_path, an absolute path
// without links or dot components (/usr/bin/talvorn-wallet gives
// /usr/lib/talvorn/libtalvorn_oqs.so).
std::string bundled_provider_path(std::string_view program_path);

}  // namespace talvorn
