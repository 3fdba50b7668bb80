#include "storage/payment_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/errors.h"
#include "common/fd.h"
#include "common/read_file.h"
#include "common/text.h"
#include "storage/atomic_file.h"
#include "storage/path.h"

namespace talvorn {
namespace {

// Years of payments fit many times over; a journal beyond this is not read
// whole into memory.
constexpr std::size_t MAX_JOURNAL_BYTES = std::size_t{64} << 20;

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw WalletError("refusing payment journal " + path + ": " + why);
}

// As the wallet file: the user's own regular file that no one else may
// write, reached without a link.
void check_own_file(int fd, const std::string& path) {
  const struct stat st = stat_of(fd, path);
  if (!S_ISREG(st.st_mode)) refuse(path, "it is not a regular file");
  if (const std::string why = why_not_own_private(st); !why.empty()) refuse(path, why);
}

void refuse_link_or_special(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;  // the open reports what is wrong
  if (S_ISLNK(st.st_mode)) refuse(path, "it is a symbolic link");
  if (!S_ISREG(st.st_mode)) refuse(path, "it is not a regular file");
}

// Whether the file's last byte ends a line; an empty file does.
bool ends_a_line(int fd, off_t size, const std::string& path) {
  if (size == 0) return true;
  char last = 0;
  ssize_t n;
  do {
    n = ::pread(fd, &last, 1, size - 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw_os_error(errno, "read " + path);
  return n == 1 && last == '\n';
}

}  // namespace

std::string journal_path_for(const std::string& wallet_target) { return wallet_target + ".journal"; }

void PaymentJournal::append(const JournalEntry& entry) const {
  refuse_link_or_special(_path);
  const Fd fd(
      ::open(_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    if (errno == ELOOP) refuse(_path, "it is a symbolic link");
    throw_os_error(errno, "open " + _path);
  }
  check_own_file(fd.get(), _path);
  const off_t size = stat_of(fd.get(), _path).st_size;
  // One write for the line, so that a crash tears at most this line.
  const std::string line = (ends_a_line(fd.get(), size, _path) ? "" : "\n") + format_journal_line(entry) + "\n";
  write_all(fd.get(), line, _path);
  if (::fsync(fd.get()) != 0) throw_os_error(errno, "sync " + _path);
  // A new journal's name must survive a crash as well as its first line.
  if (size == 0) {
    if (const std::string problem = sync_dir(parent_dir(_path)); !problem.empty()) throw WalletError(problem);
  }
}

std::vector<JournalEntry> PaymentJournal::read() const {
  const Fd fd = open_without_waiting(_path, O_NOFOLLOW);
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP) refuse(_path, "it is a symbolic link");
    if (errno == ENXIO) refuse(_path, "it is not a regular file");
    throw_os_error(errno, "open " + _path);
  }
  check_own_file(fd.get(), _path);
  const SecretString text = read_at_most(fd.get(), MAX_JOURNAL_BYTES + 1, _path);
  if (text.str().size() > MAX_JOURNAL_BYTES) throw WalletError("payment journal is too large: " + _path);
  std::vector<JournalEntry> entries;
  std::string_view rest = text.str();
  // Only ended lines count: a last line without its end was torn.
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    if (std::optional<JournalEntry> entry = parse_journal_line(rest.substr(0, end))) {
      entries.push_back(std::move(*entry));
    }
    rest.remove_prefix(end + 1);
  }
  return entries;
}

}  // namespace talvorn
