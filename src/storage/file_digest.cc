/*
 * Hashes a regular file with SHA3-256 through a fixed 64 KiB buffer, so memory use does not grow
 * with the file, and returns the digest as hex.
 */
#include "storage/file_digest.h"

#include <errno.h>
#include <nettle/sha3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "common/errors.h"
#include "common/fd.h"
#include "common/hex.h"
#include "common/read_file.h"

namespace talvorn {

std::string file_sha3_256(const std::string& path) {
  const Fd fd = open_without_waiting(path);
  if (!fd.valid()) throw_os_error(errno, "open " + path);
  // Checked on the open descriptor, so the file examined is the one read below.
  if (!S_ISREG(stat_of(fd.get(), path).st_mode)) throw WalletError("file " + path + " is not a regular file");
  sha3_256_ctx ctx;
  sha3_256_init(&ctx);
  std::array<std::uint8_t, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      // A signal before any byte arrived is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      throw_os_error(errno, "read " + path);
    }
    sha3_256_update(&ctx, static_cast<std::size_t>(got), buffer.data());
  }
  std::array<std::uint8_t, SHA3_256_DIGEST_SIZE> digest{};
  sha3_256_digest(&ctx, digest.size(), digest.data());
  return hex_encode(digest);
}

}  // namespace talvorn
