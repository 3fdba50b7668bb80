#include "sealing/passphrase_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/errors.h"
#include "common/fd.h"
#include "common/text.h"

namespace talvorn {

void cut_first_line(SecretString& text) {
  const std::size_t end = std::min(text.str().find_first_of("\r\n"), text.str().size());
  if (end > MAX_PASSPHRASE_BYTES) {
    throw WalletError("passphrase is longer than " + std::to_string(MAX_PASSPHRASE_BYTES) + " bytes");
  }
  text.str().resize(end);
}

SecretString read_passphrase_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) throw_os_error(errno, "open passphrase file " + path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat passphrase file " + path);
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    throw WalletError("refusing passphrase file " + path + ": group or others may read it (mode " +
                      octal_mode(st.st_mode) + ")");
  }
  // Read no further than a passphrase and its line end can reach, and stop at
  // the first line end: a pipe whose writer stays open is not waited on.
  SecretString text;
  std::string& buf = text.str();
  buf.resize(MAX_PASSPHRASE_BYTES + 2);  // sized once: no reallocated copies
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n = ::read(fd.get(), buf.data() + done, buf.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "read passphrase file " + path);
    if (n == 0) break;
    const std::size_t before = done;
    done += static_cast<std::size_t>(n);
    if (buf.find_first_of("\r\n", before) < done) break;
  }
  buf.resize(done);
  cut_first_line(text);
  return text;
}

}  // namespace talvorn
