#include "rpc/token_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/constants.h"
#include "common/errors.h"
#include "common/fd.h"
#include "common/read_file.h"
#include "common/text.h"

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
    throw WalletError("refusing token file " + path + ": group or others may read it (mode " +
                      octal_mode(st.st_mode) + ")");
  }
  const SecretString text = read_at_most(fd.get(), kMaxTokenBytes, "token file " + path);
  return text.str().substr(0, text.str().find_first_of("\r\n"));
}

}  // namespace talvorn
