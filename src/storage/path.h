#pragma once

#include <string>
#include <string_view>

namespace talvorn {

// The form in which a wallet path is held and shown: runs of "/" become one,
// "." components and a trailing "/" go, ".." stays, and "" becomes ".".
std::string normalize_path(std::string_view path);

// The directory part of a normalised path ("." for a bare name).
std::string parent_dir(std::string_view path);

// Creates dir and every missing ancestor; existing directories are fine.
void make_dirs(const std::string& dir);

}  // namespace talvorn
