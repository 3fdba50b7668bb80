#include "app/recovery_phrase_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "app/terminal_prompt.h"
#include "common/errors.h"
#include "common/read_file.h"
#include "storage/recovery_phrase.h"

namespace talvorn {
namespace {

constexpr std::string_view INSTRUCTION =
    "\nRecovery phrase: write these 24 words down, in order, and keep them offline where only you can reach them.\n"
    "Anyone who has them can spend from this wallet, and they restore it anywhere (restorewallet).\n"
    "They are shown only now.\n\n";

void write_all(int fd, std::string_view text, const std::string& what) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "write " + what);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

PhraseDestination PhraseDestination::open(const std::optional<std::string>& file) {
  if (file) {
    Fd fd(::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) throw_os_error(errno, "refusing recovery phrase file " + *file);
    return PhraseDestination(std::move(fd), file);
  }
  Fd tty(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) {
    throw WalletError(
        "the recovery phrase is shown only on a terminal and there is none; name a new file for it with "
        "--recovery-phrase-file");
  }
  return PhraseDestination(std::move(tty), std::nullopt);
}

PhraseDestination::~PhraseDestination() {
  if (!_path || _keep || !_fd.valid()) return;
  // Removes the file only while it is still the one created here.
  struct stat ours {};
  struct stat there {};
  if (::fstat(_fd.get(), &ours) == 0 && ::lstat(_path->c_str(), &there) == 0 && ours.st_dev == there.st_dev &&
      ours.st_ino == there.st_ino) {
    ::unlink(_path->c_str());
  }
}

void PhraseDestination::deliver(const SecretString& phrase) {
  if (!_path) {
    const SecretString words = numbered_words(phrase);
    SecretString shown;
    shown.str().reserve(INSTRUCTION.size() + words.str().size() + 1);  // no reallocated copies
    shown.str() += INSTRUCTION;
    shown.str() += words.str();
    shown.str() += '\n';
    write_all(_fd.get(), shown.str(), "to the terminal");
    return;
  }
  SecretString line;
  line.str().reserve(phrase.str().size() + 1);
  line.str() += phrase.str();
  line.str() += '\n';
  write_all(_fd.get(), line.str(), *_path);
  if (::fsync(_fd.get()) != 0) throw_os_error(errno, "fsync " + *_path);
}

SecretString numbered_words(const SecretString& phrase) {
  SecretString out;
  out.str().reserve(RECOVERY_PHRASE_WORDS * 16 + 8);  // sized once: no reallocated copies
  const SecretText& text = phrase.str();
  std::size_t start = 0;
  std::size_t number = 0;
  char cell[32];
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    ++number;
    const std::string_view word(text.data() + start, end - start);
    // Cut short rather than overrun, were a word ever longer than its column.
    (void)std::snprintf(cell, sizeof cell, "%3zu. %-10.*s", number, static_cast<int>(word.size()), word.data());
    out.str() += cell;
    if (number % 4 == 0) {
      while (!out.str().empty() && out.str().back() == ' ') out.str().pop_back();
      out.str() += '\n';
    }
    start = end + 1;
  }
  secure_wipe(cell, sizeof cell);
  return out;
}

SecretString read_recovery_phrase(const std::optional<std::string>& file) {
  if (!file) {
    return ask_on_terminal("Recovery phrase (24 words; not shown as you type): ", "recovery phrase",
                           "--recovery-phrase-file");
  }
  SecretString text = read_private_first_line(*file, MAX_RECOVERY_PHRASE_BYTES + 1, "recovery phrase file");
  if (text.str().size() > MAX_RECOVERY_PHRASE_BYTES) {
    throw WalletError("the recovery phrase file's first line is longer than " +
                      std::to_string(MAX_RECOVERY_PHRASE_BYTES) + " bytes");
  }
  return text;
}

}  // namespace talvorn
