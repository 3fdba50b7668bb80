#pragma once

#include <string>
#include <string_view>

namespace talvorn {

// The form in which a wallet path is held and shown: runs of "/" become one,
// "." components and a trailing "/" go, ".." stays, and "" becomes ".".
std::string normalize_path(std::string_view path);

// The directory part of a normalised path ("." for a bare name).
std::string parent_dir(std::string_view path);

// Creates dir and every missing ancestor, owner-only (0700) whatever the
// umask; existing directories are fine and keep their mode.
void make_dirs(const std::string& dir);

// The file that an open of path reaches: symbolic links followed (relative
// targets taken from the link's own directory), at most 40 of them. The
// wallet follows links itself, so it applies the kernel's rule for sticky
// world-writable directories such as /tmp itself: a link there is followed
// only when it belongs to the user or to the directory's owner, so another
// user's link cannot steer a key into their hands (WalletError otherwise).
std::string resolve_links(std::string path);

}  // namespace talvorn
