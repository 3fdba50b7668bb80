#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "common/fd.h"
#include "common/secret.h"

namespace talvorn {

// Opens path for reading without waiting on whatever stands there
// (O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, and extra_flags): a named
// FIFO, planted or renamed over the path after any check of it, opens at
// once instead of blocking until a writer comes, and a terminal never
// becomes the controlling one. Ask the descriptor (stat_of) what was opened;
// a check of the path beforehand can be raced. O_NONBLOCK changes nothing
// for the read of a regular file. An invalid Fd, with errno set, when the
// open fails (ENXIO: a socket stands there).
Fd open_without_waiting(const std::string& path, int extra_flags = 0);

// fstat of fd; a failure is a std::system_error naming what ("stat " + what).
struct stat stat_of(int fd, const std::string& what);

// "" for a file that is the user's own and that no one else may write;
// otherwise why not, as a refusal says it: "it belongs to another user (uid
// N)" or "group or others may write it (mode M)".
std::string why_not_own_private(const struct stat& st);

// Reads from fd until the end of the file, but never more than limit bytes,
// so that a huge or endless file cannot exhaust memory: a caller that gets
// limit bytes back knows that the file may hold more (ask for one byte more
// than the most you accept). The text is held as a secret, since the files
// the wallet reads hold keys and tokens. Read errors are std::system_error
// naming what ("read " + what).
SecretString read_at_most(int fd, std::size_t limit, const std::string& what);

// The first line, without its line end (LF, CR or CR LF), read as
// read_at_most reads but stopping at the first line end, so that a pipe
// whose writer stays open is not waited on once the line has come. A longer
// line comes back cut at limit bytes.
SecretString read_first_line(int fd, std::size_t limit, const std::string& what);

// The first line (as read_first_line) of a file that only its owner may
// read or write: how secrets (the RPC token, passphrases) reach the wallet
// from scripts, instead of on a command line that every local user can read.
// what names the file in errors ("token file"). Refused with a WalletError:
// a file that group or others may read ("refusing token file PATH: group or
// others may read it (mode 0644)") or write ("... may write it (mode
// 0620)"), and anything but a regular file or a pipe handed to this process
// (a directory, a device, a named FIFO: "refusing token file PATH: it is not
// a regular file"), at once, without waiting for a FIFO's writer.
SecretString read_private_first_line(const std::string& path, std::size_t limit, const std::string& what);

}  // namespace talvorn
