#pragma once
// Replaces a file so that a reader, a crash or a full disk never sees it torn
// and it is never readable by group or others, whatever the umask: the text
// goes to a fresh 0600 file beside the target (unnamed until it is complete,
// where the file system allows), is synced and read back, and only then
// renamed over the target. When the path is a symbolic link, the
// file it points to is replaced, not the link.

#include <functional>
#include <string>
#include <string_view>

namespace talvorn {

// Called with the bytes read back from the temporary file before the rename;
// it throws to refuse them.
using ReadBackCheck = std::function<void(std::string_view written)>;

struct ReplaceOutcome {
  // Empty when the replacement is durable. Otherwise the new file is in
  // place (readers see it) but syncing its directory failed, so the rename
  // may not survive a power loss; this says what failed.
  std::string durability_problem;
};

// Until the rename, any failure throws (std::system_error for the operating
// system's, or whatever check throws), removes the temporary file and leaves
// the earlier file untouched. Once the rename has succeeded nothing throws:
// the new content is the file, and a failure to sync the directory comes back
// in the outcome. The parent directory must exist. Without may_replace, a
// file that appeared at the path meanwhile is never replaced: the rename
// fails with EEXIST instead (callers check for an existing file first, with
// their own message; this closes the window between check and rename).
ReplaceOutcome replace_file(const std::string& path, std::string_view content, const ReadBackCheck& check,
                            bool may_replace = true);

// Removes the temporary files ".<name>.tmp-<16 hex digits>" that killed
// writers of target left beside it (a named temporary file, or an unnamed
// one killed between getting its name and the rename): regular files of this user only, never
// links. Call it only while holding the writer lock of target, or it could
// take the temporary file of a writer still at work. Best effort: failures
// are ignored.
void remove_stale_temp_files(const std::string& target);

}  // namespace talvorn
