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

struct [[nodiscard]] ReplaceOutcome {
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
// Whatever stands at the path and is not a regular file is never replaced: a
// directory fails as an open for writing would (EISDIR), anything else
// (a device, a FIFO, a socket) with WalletError "refusing to replace PATH:
// it is not a regular file".
// Syncs a directory, so that a name made or changed in it survives a power
// loss. Returns what failed, or "" when it held.
std::string sync_dir(const std::string& dir);

ReplaceOutcome replace_file(const std::string& path, std::string_view content, const ReadBackCheck& check,
                            bool may_replace = true);

// Keeps the regular file at path, whose whole content is content, under a
// further name before something replaces it: the first free name of
// "<path><suffix>1", "<path><suffix>2", … (never over anything that is
// there, a link included). A hard link where the file system allows one,
// else a copy written as replace_file writes (0600, synced, read back,
// renamed without replacing). The kept file is 0600 (a hard link shares its
// mode with path) and its directory is synced. Returns the name. Any failure
// throws, the name's durability included; path is never changed otherwise.
std::string keep_under_next_name(const std::string& path, std::string_view suffix, std::string_view content);

// Whether an errno of link(2) means that the file system has no hard links
// here (FAT, some network and FUSE file systems), or no more of them for
// this file: a caller then copies instead.
bool no_hard_links(int err);

// Removes the temporary files ".<name>.tmp-<16 hex digits>" that killed
// writers of target left beside it (a named temporary file, or an unnamed
// one killed between getting its name and the rename): regular files of this user only, never
// links. Call it only while holding the writer lock of target, or it could
// take the temporary file of a writer still at work. Best effort: failures
// are ignored.
void remove_stale_temp_files(const std::string& target);

}  // namespace talvorn
