#include "storage/wallet_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/errors.h"
#include "common/fd.h"
#include "common/secret.h"
#include "storage/atomic_file.h"
#include "storage/path.h"
#include "storage/wallet_format.h"

namespace talvorn {
namespace {

// A wallet file is a few kilobytes; refuse to pull something huge into memory.
constexpr off_t kMaxWalletBytes = 1 << 20;

SecretString read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) throw_os_error(errno, "open " + path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat " + path);
  if (st.st_size > kMaxWalletBytes) throw WalletError("wallet file is too large: " + path);
  SecretString text;
  text.str().resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < text.str().size()) {
    ssize_t n = ::read(fd.get(), text.str().data() + done, text.str().size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "read " + path);
    if (n == 0) break;  // shrank while we read
    done += static_cast<std::size_t>(n);
  }
  text.str().resize(done);
  return text;
}

}  // namespace

WalletStore::WalletStore(std::string_view path_) : path(normalize_path(path_)) {}

bool WalletStore::exists() const {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

WalletRecord WalletStore::load() const {
  if (!exists()) throw WalletError("wallet file not found: " + path);
  return parse_wallet(read_file(path).str());
}

void WalletStore::save(const WalletRecord& record) const {
  make_dirs(parent_dir(path));
  SecretString text = format_wallet(record);
  replace_file(path, text.str(), [&](std::string_view written) {
    if (written != text.str() || parse_wallet(written) != record) {
      throw WalletError("wallet file read back does not match what was written: " + path);
    }
  });
}

}  // namespace talvorn
