/*
 * Settles where an agent's socket lives and gives out that directory only after checking it.
 * agent_place picks the directory and socket name, open_agent_dir opens and checks the directory,
 * and address_in builds the socket address from the open descriptor, not from the path.
 */
#include "app/agent_place.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/errors.h"
#include "storage/path.h"

namespace talvorn {
namespace {

bool is_private_dir(const struct stat& st) {
  // The mask takes in the set-id and sticky bits too, so 01700 fails as surely as 0755.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

// XDG_RUNTIME_DIR counts only when it is what the session's runtime
// directory must be: the user's own, closed to everyone else.
std::optional<std::string> runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  // An unset or relative value is no error: agent_place then falls back to the directory beside
  // the wallet.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  struct stat st {};
  if (::lstat(value, &st) != 0 || !is_private_dir(st)) return std::nullopt;
  return normalize_path(value);
}

}  // namespace

std::string agent_wallet_path(const std::string& wallet_path) {
  std::string path = wallet_path;
  if (!path.starts_with('/')) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) throw_os_error(errno, "getcwd");
    path = std::string(cwd) + "/" + path;
  }
  return resolve_links(normalize_path(path));
}

AgentPlace agent_place(const std::string& wallet_path, std::string_view address) {
  std::string name = "agent-" + std::string(address.substr(0, 32)) + ".sock";
  if (std::optional<std::string> runtime = runtime_dir()) return {*runtime + "/talvorn", std::move(name)};
  return {wallet_path + ".agent", std::move(name)};
}

Fd open_agent_dir(const std::string& dir, bool create) {
  // An existing directory is fine here because the check below judges old and new alike. Only the
  // last component is made, so a missing parent throws.
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw_os_error(errno, "mkdir " + dir);
  Fd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT && !create) return fd;
    throw_os_error(errno, "open " + dir);
  }
  struct stat st {};
  // The descriptor is checked, not the path, so renaming or replacing the directory afterwards
  // cannot change what was checked.
  if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, "stat " + dir);
  if (!is_private_dir(st)) {
    throw WalletError("the agent's directory " + dir +
                      " must be a directory of this user's with mode 0700: refusing to use it");
  }
  return fd;
}

// The address holds the descriptor's number, so dir must stay open until the bind or connect is
// done.
sockaddr_un address_in(const Fd& dir, const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(dir.get()) + "/" + name;
  // The >= keeps a byte for the ending zero. A 43-character name under a one-digit descriptor
  // gives 59 characters, well within 108.
  if (path.size() >= sizeof address.sun_path) throw WalletError("agent socket name too long: " + name);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace talvorn
