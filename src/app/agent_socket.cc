/*
 * Creates, finds and removes the agent's socket file and moves single lines over a connection.
 * listen_at() and remove_socket() take the same lock, and the device and inode recorded by the
 * first let the second recognise its own file. connect_to() checks who serves the socket before
 * its caller can send a byte. Both ends then use send_line() and read_line(), where the LF marks a
 * complete line.
 */
#include "app/agent_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "app/agent_protocol.h"
#include "common/errors.h"
#include "storage/file_lock.h"

namespace talvorn {
namespace {

Fd new_socket() {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw_os_error(errno, "socket");
  return fd;
}

// 0 when connected, else connect's errno.
int connect_in(const Fd& dir, const std::string& name, const Fd& fd) {
  const sockaddr_un address = address_in(dir, name);
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // A signal is no answer, so connect is tried again; other errors are returned, not thrown,
    // because callers take some of them as a normal outcome.
    if (errno != EINTR) return errno;
  }
  return 0;
}

// ECONNREFUSED: the file is there but no process listens; ENOENT: the name is gone.
bool nobody_listens(int error) { return error == ECONNREFUSED || error == ENOENT; }

}  // namespace

uid_t peer_uid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) throw_os_error(errno, "getsockopt SO_PEERCRED");
  return cred.uid;
}

namespace {

// The lock beside place's socket; WalletError when another unlock holds it
// past the wait.
FileLock lock_beside(const AgentPlace& place) {
  std::optional<FileLock> lock = FileLock::exclusive_beside(place.path(), LockWait{});
  if (!lock) throw WalletError("another unlock of this wallet is starting its agent at " + place.path());
  return std::move(*lock);
}

}  // namespace

AgentListener listen_at(const AgentPlace& place) {
  const Fd dir = open_agent_dir(place.dir, true);
  const FileLock lock = lock_beside(place);
  struct stat st {};
  if (::fstatat(dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    const Fd probe = new_socket();
    // Anything at the name that is not a socket counts as ENOTSOCK and is removed like a stale
    // socket. An error that settles nothing, such as EACCES, is thrown and leaves the file alone.
    const int error = S_ISSOCK(st.st_mode) ? connect_in(dir, place.name, probe) : ENOTSOCK;
    if (error == 0) throw WalletError("an agent already listens at " + place.path());
    if (!nobody_listens(error) && error != ENOTSOCK) throw_os_error(error, "connect " + place.path());
    // Left by an agent that is gone: never trusted, replaced.
    if (::unlinkat(dir.get(), place.name.c_str(), 0) != 0 && errno != ENOENT) {
      throw_os_error(errno, "remove " + place.path());
    }
  }
  AgentListener listener{new_socket()};
  const sockaddr_un address = address_in(dir, place.name);
  // Only the user may connect, whatever the directory says.
  const mode_t old_mask = ::umask(0177);
  // bind() creates the file, with mode 0777 less the mask 0177, so 0600. The mask belongs to the
  // whole process and is put back at once.
  const int bound = ::bind(listener.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0) throw_os_error(bind_error, "bind " + place.path());
  // Taken by name, since fstat() on the descriptor would describe the socket and not its file.
  if (::fstatat(dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    throw_os_error(errno, "stat " + place.path());
  }
  listener.dev = st.st_dev;
  listener.ino = st.st_ino;
  // Until listen() a connect is refused, just as on a stale socket, so the lock must still be held
  // here.
  if (::listen(listener.fd.get(), 8) != 0) throw_os_error(errno, "listen " + place.path());
  return listener;
}

void remove_socket(const AgentPlace& place, const AgentListener& listener) {
  try {
    const Fd dir = open_agent_dir(place.dir, false);
    if (!dir.valid()) return;
    const FileLock lock = lock_beside(place);
    struct stat st {};
    // Another agent may have bound its own socket to this name since; that file must stay.
    if (::fstatat(dir.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == listener.dev &&
        st.st_ino == listener.ino) {
      (void)::unlinkat(dir.get(), place.name.c_str(), 0);
    }
  } catch (const Error&) {
    // A directory that fails its check now is not ours to clean.
  }
}

std::optional<Fd> connect_to(const AgentPlace& place) {
  const Fd dir = open_agent_dir(place.dir, false);
  if (!dir.valid()) return std::nullopt;
  Fd fd = new_socket();
  if (const int error = connect_in(dir, place.name, fd); error != 0) {
    if (nobody_listens(error)) return std::nullopt;
    throw_os_error(error, "connect " + place.path());
  }
  if (const uid_t uid = peer_uid(fd.get()); uid != ::geteuid()) {
    throw WalletError("the agent socket " + place.path() + " is served by uid " + std::to_string(uid) +
                      ", not by this user: refusing to use it");
  }
  return fd;
}

bool send_line(int fd, std::string_view line) {
  std::string data(line);
  data += '\n';
  std::string_view rest = data;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Part of the line may be out already; without its LF the reader drops it.
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_line(int fd, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // Set once for the whole line, so a peer that sends a byte now and then cannot stretch the wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string line;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(n));
    if (const std::size_t end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return line;
    }
    // Keeps a peer that sends no LF from filling memory: the check follows each block, so line
    // holds at most 262144 + 4096 = 266240 bytes.
    if (line.size() > MAX_AGENT_LINE) return std::nullopt;
  }
}

}  // namespace talvorn
