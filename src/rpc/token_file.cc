#include "rpc/token_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/constants.h"
#include "common/errors.h"
#include "common/fd.h"
#include "common/secret.h"

namespace talvorn {
namespace {

// Only the first line is read, and no more of it than a request line may
// hold: a longer token could never be sent.
constexpr std::size_t kMaxTokenBytes = MAX_RPC_LINE + 1;

}  // namespace

std::string read_token_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) throw_os_error(errno, "open token file " + path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat token file " + path);
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw WalletError("refusing token file " + path + ": group or others may read it (mode " + mode + ")");
  }
  SecretString text;
  text.str().resize(kMaxTokenBytes);
  std::size_t done = 0;
  while (done < kMaxTokenBytes) {
    ssize_t n = ::read(fd.get(), text.str().data() + done, kMaxTokenBytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "read token file " + path);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (text.str().find_first_of("\r\n") < done) break;
  }
  const std::size_t end = std::min(done, text.str().find_first_of("\r\n"));
  return text.str().substr(0, end);
}

}  // namespace talvorn
