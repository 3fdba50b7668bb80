#include "storage/payment_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/errors.h"
#include "common/fd.h"
#include "common/integer.h"
#include "common/read_file.h"
#include "common/text.h"
#include "storage/atomic_file.h"
#include "storage/path.h"
#include "storage/private_file.h"

namespace talvorn {
namespace {

// How much of the journal a scan holds at a time.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;
// No entry comes near this (a file name of PATH_MAX bytes, each encoded, is
// 12 KiB): a longer line is damage and is skipped unread.
constexpr std::size_t MAX_LINE_BYTES = std::size_t{64} << 10;

constexpr std::string_view WHAT = "payment journal";

// Reads size bytes at offset into out (replacing what it held).
void read_piece(int fd, off_t offset, std::size_t size, std::string& out, const std::string& path) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "read " + path);
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
}

// Whether the file's last byte ends a line; an empty file does.
bool ends_a_line(int fd, off_t size, const std::string& path) {
  if (size == 0) return true;
  std::string last;
  read_piece(fd, size - 1, 1, last, path);
  return last == "\n";
}

// Parses lines and hands them on, counting what it leaves out.
class LineVisitor {
 public:
  explicit LineVisitor(const JournalVisit& visit) : _visit(visit) {}
  // One line without its LF; false once the visit asks to stop.
  bool line(std::string_view text, std::uint64_t position) {
    if (text.ends_with('\r')) text.remove_suffix(1);
    std::optional<JournalEntry> entry = parse_journal_line(text);
    // An agent's record of a signature it gave out is the key's, not a
    // payment's: the client that asked records the payment itself.
    if (!entry || entry->event == JournalEvent::AGENT_SIGNED) return true;
    const std::optional<std::int64_t> nonce = entry->integer("nonce");
    if (!nonce || *nonce < 1 || *nonce > MAX_JOURNAL_NONCE) {
      if (_scan.unusable_nonces++ == 0) _scan.first_unusable = entry->field("nonce");
      return true;
    }
    return _visit(std::move(*entry), position);
  }
  const JournalScan& result() const { return _scan; }

 private:
  const JournalVisit& _visit;
  JournalScan _scan;
};

void scan_oldest_first(int fd, off_t size, const std::string& path, LineVisitor& lines) {
  std::string piece;
  std::string partial;    // the start of a line that the next piece ends
  bool overlong = false;  // skipping the rest of a line too long to be one
  std::uint64_t partial_at = 0;
  for (off_t offset = 0; offset < size;) {
    read_piece(fd, offset, std::min<std::size_t>(PIECE_BYTES, static_cast<std::size_t>(size - offset)), piece, path);
    if (piece.empty()) return;
    std::string_view rest = piece;
    std::uint64_t at = static_cast<std::uint64_t>(offset);
    offset += static_cast<off_t>(piece.size());
    for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      bool go_on = true;
      if (overlong) {
        overlong = false;
      } else if (!partial.empty()) {
        partial.append(rest.substr(0, end));
        go_on = partial.size() > MAX_LINE_BYTES || lines.line(partial, partial_at);
      } else {
        go_on = lines.line(rest.substr(0, end), at);
      }
      partial.clear();
      if (!go_on) return;
      rest.remove_prefix(end + 1);
      at += end + 1;
    }
    // Only ended lines count: what is left at the end was torn.
    if (overlong) continue;
    if (partial.empty()) partial_at = at;
    partial.append(rest);
    if (partial.size() > MAX_LINE_BYTES) {
      partial.clear();
      overlong = true;
    }
  }
}

void scan_newest_first(int fd, off_t size, const std::string& path, LineVisitor& lines) {
  std::string text;
  std::string later;     // the start of the piece after this one, up to its first line's end
  bool dropping = true;  // what follows the last line end was torn: it is left out
  for (off_t end = size; end > 0;) {
    const std::size_t length = std::min<std::size_t>(PIECE_BYTES, static_cast<std::size_t>(end));
    const off_t offset = end - static_cast<off_t>(length);
    end = offset;
    read_piece(fd, offset, length, text, path);
    text.append(later);
    later.clear();
    std::size_t line_end = text.size();  // one past the LF that ends the line
    if (dropping) {
      const std::size_t last = text.rfind('\n');
      if (last == std::string::npos) continue;
      line_end = last + 1;
      dropping = false;
    }
    const std::string_view view = text;
    while (line_end > 0) {
      const std::size_t before = line_end >= 2 ? view.rfind('\n', line_end - 2) : std::string_view::npos;
      if (before == std::string_view::npos && offset > 0) break;  // it starts in the piece before
      const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
      if (!lines.line(view.substr(start, line_end - 1 - start), static_cast<std::uint64_t>(offset) + start)) return;
      line_end = start;
    }
    // A line longer than any entry is left out as a torn one is.
    if (line_end > MAX_LINE_BYTES) {
      dropping = true;
    } else {
      later.assign(view.substr(0, line_end));
    }
  }
}

}  // namespace

std::string journal_path_for(const std::string& wallet_target) { return wallet_target + ".journal"; }

void PaymentJournal::append(const JournalEntry& entry) const {
  check_standing(WHAT, _path);
  const Fd fd(
      ::open(_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    if (errno == ELOOP) refuse_private_file(WHAT, _path, "it is a symbolic link");
    throw_os_error(errno, "open " + _path);
  }
  check_own_file(fd.get(), WHAT, _path);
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

JournalScan PaymentJournal::scan(JournalOrder order, const JournalVisit& visit) const {
  const Fd fd = open_own_file(WHAT, _path);
  if (!fd.valid()) return {};
  const off_t size = stat_of(fd.get(), _path).st_size;
  LineVisitor lines(visit);
  if (order == JournalOrder::OLDEST_FIRST) {
    scan_oldest_first(fd.get(), size, _path, lines);
  } else {
    scan_newest_first(fd.get(), size, _path, lines);
  }
  return lines.result();
}

std::vector<JournalEntry> PaymentJournal::read() const {
  std::vector<JournalEntry> entries;
  scan(JournalOrder::OLDEST_FIRST, [&](JournalEntry&& entry, std::uint64_t) {
    entries.push_back(std::move(entry));
    return true;
  });
  return entries;
}

namespace {

// The whole of a file that scan's checks passed, read a piece at a time.
std::string whole_journal(const std::string& path) {
  const Fd fd = open_own_file(WHAT, path);
  if (!fd.valid()) return "";
  const off_t size = stat_of(fd.get(), path).st_size;
  std::string text;
  read_piece(fd.get(), 0, static_cast<std::size_t>(size), text, path);
  return text;
}

}  // namespace

bool PaymentJournal::share_with(const std::string& kept_wallet) const {
  struct stat st;
  if (::lstat(_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw_os_error(errno, "stat " + _path);
  }
  // A link or anything but a file is no journal this wallet wrote: there
  // are no payments to keep, and the new wallet's commands refuse it.
  if (!S_ISREG(st.st_mode)) return false;
  const std::string kept = journal_path_for(kept_wallet);
  check_standing(WHAT, kept);
  if (::linkat(AT_FDCWD, _path.c_str(), AT_FDCWD, kept.c_str(), 0) == 0) {
    if (const std::string problem = sync_dir(parent_dir(kept)); !problem.empty()) throw WalletError(problem);
    return true;
  }
  if (errno != EEXIST && !no_hard_links(errno)) throw_os_error(errno, "link " + _path + " as " + kept);
  // A journal already at the kept name (its wallet removed by hand) keeps
  // its lines, ahead of these.
  std::string text = whole_journal(kept);
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += whole_journal(_path);
  const ReplaceOutcome outcome = replace_file(kept, text, [&](std::string_view written) {
    if (written != text) throw WalletError("copy of " + _path + " read back does not match: " + kept);
  });
  if (!outcome.durability_problem.empty()) throw WalletError(outcome.durability_problem);
  return true;
}

void PaymentJournal::release() const { ::unlink(_path.c_str()); }

void PaymentJournal::unshare_with(const std::string& kept_wallet) const {
  const std::string kept = journal_path_for(kept_wallet);
  struct stat mine;
  struct stat theirs;
  if (::lstat(_path.c_str(), &mine) != 0 || ::lstat(kept.c_str(), &theirs) != 0) return;
  if (mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino) ::unlink(kept.c_str());
}

}  // namespace talvorn
