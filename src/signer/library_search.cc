/*
 * Builds the ordered list of names under which liboqs may be loaded, and offers two fallbacks that
 * cost more or depend on the installation. The list is made without checking that a file exists.
 * The loader-cache fallback runs a child process, collects its output through a pipe and hands the
 * text to a parser that touches nothing outside its arguments. The bundled fallback works from the
 * running program's own path and does check the file. No state is kept between calls, so each
 * cache lookup starts ldconfig anew.
 */
#include "signer/library_search.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "common/build_info.h"
#include "common/fd.h"
#include "common/text.h"

extern char** environ;

namespace talvorn {
namespace {

constexpr std::size_t MAX_LISTING = std::size_t{4} << 20;

// The ABI tag that ldconfig prints for this build's architecture.
constexpr std::string_view machine_abi() {
#if defined(__x86_64__)
  return "x86-64";
#elif defined(__aarch64__)
  return "AArch64";
#elif defined(__i386__)
  return "";  // 32-bit x86 entries carry no architecture tag
#else
  return "";
#endif
}

// Runs /sbin/ldconfig -p directly (never through a shell) and returns what it
// printed, or nullopt when it cannot run.
std::optional<std::string> run_ldconfig() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd read_end(fds[0]), write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on stdout does not inherit close-on-exec, so it survives into ldconfig while
  // both original pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char arg0[] = "/sbin/ldconfig", arg1[] = "-p";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, arg0, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end before reading, or the read loop would never see end of
  // file.
  write_end.reset();
  if (rc != 0) return std::nullopt;
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit the loop still reads but discards, so the child cannot block on a full pipe
    // and waitpid below returns. The size is tested before appending, so the text can pass the
    // limit by up to 8191 bytes.
    if (out.size() < MAX_LISTING) out.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A failed run discards even the output already collected.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::vector<std::string> liboqs_candidates(const std::optional<std::string>& explicit_path) {
  std::vector<std::string> out;
  if (explicit_path && !explicit_path->empty()) out.push_back(*explicit_path);
  if (const char* env = std::getenv("TALVORN_LIBOQS")) {
    std::string_view trimmed = trim(env);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  for (const char* name : {"/usr/local/lib/liboqs.so", "/usr/lib/liboqs.so", "liboqs.so", "liboqs.dylib", "oqs.dll"}) {
    out.emplace_back(name);
  }
  return out;
}

std::optional<std::string> pick_from_ldconfig(std::string_view listing, std::string_view short_name,
                                              std::string_view abi) {
  // Lines look like "\tliboqs.so.9 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/liboqs.so.9".
  const std::string prefix = "lib" + std::string(short_name) + ".so";
  std::optional<std::string> found;
  for_each_line(listing, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    std::size_t space = line.find(' ');
    // The callback cannot end the iteration, so once a name is found the later lines are skipped
    // here and the first match wins.
    if (found || space == std::string_view::npos) return;
    std::string_view name = line.substr(0, space);
    if (!name.starts_with(prefix)) return;
    // For "oqs", "liboqs.so" and "liboqs.so.9" pass, but "liboqs.so_old" does not.
    if (name.size() != prefix.size() && name[prefix.size()] != '.') return;
    std::size_t open = line.find('(', space), close = line.find(')', space);
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return;
    std::string_view tags = line.substr(open + 1, close - open - 1);
    const bool has_arch = tags.find(',') != std::string_view::npos;
    // With an empty abi, "libc6" is accepted and "libc6,x86-64" is not; with "x86-64" it is the
    // reverse.
    if (abi.empty() ? has_arch : tags.find(abi) == std::string_view::npos) return;
    found = std::string(name);
  });
  return found;
}

std::optional<std::string> find_in_loader_cache(std::string_view short_name) {
  std::optional<std::string> listing = run_ldconfig();
  if (!listing) return std::nullopt;
  return pick_from_ldconfig(*listing, short_name, machine_abi());
}

std::string bundled_provider_path(std::string_view program_path) {
  std::string_view dir = program_path.substr(0, program_path.rfind('/'));
  std::string_view relative = BUNDLED_PROVIDER_FROM_BINDIR;
  // With no links or dot components in the program's path, a leading ".."
  // is its parent directory by text alone.
  while (relative.starts_with("../")) {
    // From "/usr/bin", one "../" leaves "/usr". At the root dir is already empty and stays so,
    // which still gives an absolute result.
    dir = dir.substr(0, dir.rfind('/'));
    relative.remove_prefix(3);
  }
  return std::string(dir) + "/" + std::string(relative);
}

std::optional<std::string> find_bundled_provider() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
  // counts as failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf || buf[0] != '/') return std::nullopt;
  std::string path = bundled_provider_path(std::string_view(buf, static_cast<std::size_t>(n)));
  struct stat st;
  // stat follows links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

}  // namespace talvorn
