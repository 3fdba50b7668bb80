#pragma once
// Replaces a file so that a reader, a crash or a full disk never sees it torn
// and it is never readable by group or others, whatever the umask: the text
// goes to a fresh 0600 file beside the target, is synced and read back, and
// only then renamed over the target. When the path is a symbolic link, the
// file it points to is replaced, not the link.

#include <functional>
#include <string>
#include <string_view>

namespace talvorn {

// Called with the bytes read back from the temporary file before the rename;
// it throws to refuse them.
using ReadBackCheck = std::function<void(std::string_view written)>;

// Throws std::system_error for every operating-system failure; on any failure
// the temporary file is removed and the earlier file is untouched. The
// parent directory must exist.
void replace_file(const std::string& path, std::string_view content, const ReadBackCheck& check);

}  // namespace talvorn
