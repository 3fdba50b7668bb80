#pragma once
// Reading and writing transaction files. Reads are bounded; writes are
// crash-safe (storage/atomic_file.h), owner-only, and never replace an
// existing file unless asked to, nor ever a file that holds a private key.

#include <string>

#include "common/secret.h"
#include "storage/transaction_format.h"

namespace talvorn {

// The file's text, at most MAX_TRANSACTION_FILE_BYTES + 1 bytes of it (kept
// as a secret: a file that should not hold a key may hold one).
// WalletError "transaction file not found: PATH" for a missing file, and
// "transaction file PATH is not a regular file" for a FIFO, a directory, a
// device or a socket, at once: nothing waits on a FIFO's writer.
SecretString read_transaction_text(const std::string& path);

// parse_transaction of text, its failures prefixed with "transaction file
// PATH: ".
TransactionFile parse_transaction_file(const std::string& path, std::string_view text);

// Refuses, before any work is done, an output path that exists when force
// is not given ("transaction file exists: PATH (pass --force to
// overwrite)"), and, whatever force says, a file that holds a private key
// and anything that is not a regular file ("transaction file PATH is not a
// regular file": a device, a FIFO, a socket, a directory).
void check_transaction_output(const std::string& path, bool force);

// Writes tx to path, 0600, read back and parsed before it is renamed into
// place, after check_transaction_output. Without force, a file that appears
// at path meanwhile is not replaced either. Returns a warning when the file
// is in place but syncing its directory failed, else "".
std::string write_transaction_file(const std::string& path, const TransactionFile& tx, bool force);

}  // namespace talvorn
