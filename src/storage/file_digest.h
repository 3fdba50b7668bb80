#pragma once
// The SHA3-256 of a file's bytes, read in pieces, so that a file of any size
// can be signed as a message by its digest.

#include <string>

namespace talvorn {

// 64 lower-case hex digits. WalletError "FILE PATH is not a regular file"
// for a directory, a device or a FIFO (opened without waiting on it); an
// OsError naming the path when it cannot be opened or read.
std::string file_sha3_256(const std::string& path);

}  // namespace talvorn
