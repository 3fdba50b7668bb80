/*
 * Hands out recovery shares, on the terminal or as one file each. open picks the way and makes its
 * checks before there are shares, and deliver then goes by whether _terminal is set. _write notes
 * each file it creates in _written, from which the destructor cleans up unless keep was called; a
 * move passes that duty on. The order is open, deliver, then keep once nothing that may fail is
 * left.
 */
#include "app/share_destination.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/backup_ceremony.h"
#include "app/recovery_phrase_io.h"
#include "common/errors.h"
#include "common/fd.h"
#include "storage/atomic_file.h"

namespace talvorn {
namespace {

std::string intro(ShareScheme scheme) {
  const std::string k = std::to_string(scheme.threshold);
  const std::string n = std::to_string(scheme.count);
  return "\nRecovery shares: this wallet's key is split into " + n + " shares, and any " + k +
         " of them restore it anywhere (restorewallet --combine-shares); fewer than " + k +
         " tell nothing about it.\nGive each to a different keeper or place. They are shown only now, one at a "
         "time, and each is checked before the next.\n";
}

}  // namespace

ShareDestination ShareDestination::open(const std::optional<std::string>& dir, ShareScheme scheme) {
  // Built before the directory is made, so that a throw further down runs its destructor, which
  // removes a directory made here.
  ShareDestination destination(scheme, dir);
  if (!dir) {
    destination._terminal.emplace(
        "the recovery shares are shown only on a terminal and there is none; name a directory for their files with "
        "--shares-dir");
    return destination;
  }
  if (::mkdir(dir->c_str(), 0700) == 0) {
    destination._made_dir = true;
  } else if (errno != EEXIST) {
    throw_os_error(errno, "cannot make the shares directory " + *dir);
  }
  struct stat there {};
  for (unsigned number = 1; number <= scheme.count; ++number) {
    const std::string path = destination._file(number);
    // lstat succeeding is the refusal, so errno says nothing and EEXIST is passed by hand. This
    // gives an early answer; O_EXCL in _write decides when the file is made.
    if (::lstat(path.c_str(), &there) == 0) throw_os_error(EEXIST, "refusing share file " + path);
  }
  return destination;
}

// Written out because a default move would copy the two flags and leave both objects ready to
// clean up. other._keep is set only after its old value has been taken.
ShareDestination::ShareDestination(ShareDestination&& other) noexcept
    : _scheme(other._scheme),
      _dir(std::move(other._dir)),
      _terminal(std::move(other._terminal)),
      _made_dir(other._made_dir),
      _written(std::move(other._written)),
      _keep(other._keep) {
  other._keep = true;
}

ShareDestination::~ShareDestination() {
  if (_keep) return;
  // Removes a file only while it is still the one made here.
  struct stat there {};
  for (const Written& file : _written) {
    if (::lstat(file.path.c_str(), &there) == 0 && there.st_dev == file.dev && there.st_ino == file.ino) {
      ::unlink(file.path.c_str());
    }
  }
  // After the files, since rmdir removes only an empty directory. One that holds anything else
  // stays.
  if (_made_dir) ::rmdir(_dir->c_str());
}

// Needs _dir to be set. Numbers start at 1: number 2 of a count of 3 gives DIR/share-2-of-3.txt.
// open and _write both call this, so the names checked are the names created.
std::string ShareDestination::_file(unsigned number) const {
  return *_dir + "/share-" + std::to_string(number) + "-of-" + std::to_string(_scheme.count) + ".txt";
}

void ShareDestination::deliver(const std::vector<SecretString>& shares) {
  if (_terminal) {
    _show(*_terminal, shares);
  } else {
    _write(shares);
  }
}

void ShareDestination::_show(Terminal& terminal, const std::vector<SecretString>& shares) const {
  terminal.show(intro(_scheme));
  for (std::size_t k = 0; k < shares.size(); ++k) {
    const std::string name = "share " + std::to_string(k + 1) + " of " + std::to_string(shares.size());
    const SecretString words = numbered_words(shares[k]);
    // The 128 covers the heading and the final line end, 67 characters with one-digit numbers, so
    // appending does not reallocate.
    SecretString shown = SecretString::with_capacity(words.str().size() + 128);
    shown.str() += "\nShare " + std::to_string(k + 1) + " of " + std::to_string(shares.size()) +
                   ": write these words down, in order, for its keeper.\n\n";
    shown.str() += words.str();
    shown.str() += '\n';
    terminal.show(shown.str());
    check_written_copy(terminal, shares[k],
                       {.name = name, .entry = "share check", .again = "running the command again makes new shares"});
  }
}

void ShareDestination::_write(const std::vector<SecretString>& shares) {
  for (std::size_t k = 0; k < shares.size(); ++k) {
    const std::string path = _file(static_cast<unsigned>(k + 1));
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) throw_os_error(errno, "refusing share file " + path);
    struct stat made {};
    // Asked of the descriptor, not the path, so it describes the file just created whatever the
    // path names by now.
    if (::fstat(fd.get(), &made) != 0) throw_os_error(errno, "fstat " + path);
    // Noted before any byte of the share is written, so that a failed write or fsync still leaves
    // the file to the destructor.
    _written.push_back({path, made.st_dev, made.st_ino});
    SecretString line = SecretString::with_capacity(shares[k].str().size() + 1);
    line.str() += shares[k].str();
    line.str() += '\n';
    write_all(fd.get(), line.str(), path);
    if (::fsync(fd.get()) != 0) throw_os_error(errno, "fsync " + path);
  }
  // Syncing a file does not make its name in the directory durable; one sync after the loop covers
  // the names of all the files. An empty string means success.
  if (const std::string problem = sync_dir(*_dir); !problem.empty()) throw WalletError(problem);
}

}  // namespace talvorn
