#include "rpc/node_owner.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "common/errors.h"
#include "common/fd.h"
#include "rpc/listener_diag.h"
#include "rpc/listener_owner.h"
#include "rpc/system_user.h"

namespace talvorn {
namespace {

constexpr const char* SOCKET_TABLES[] = {"/proc/net/tcp", "/proc/net/tcp6"};
constexpr std::size_t CHUNK_BYTES = std::size_t{64} * 1024;

// A busy machine lists many thousands of sockets: the table is read and
// parsed a chunk of whole lines at a time, never held whole.
void collect_owners(const char* table, int port, std::vector<uid_t>& owners) {
  const Fd fd(::open(table, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return;
  std::string pending;
  // Not zero-filled: only what read() returns is looked at.
  const auto chunk = std::make_unique_for_overwrite<char[]>(CHUNK_BYTES);
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.get(), CHUNK_BYTES);
    if (n < 0 && errno == EINTR) continue;
    // A line cut by a read error could carry a wrong uid: only whole lines count.
    if (n < 0) return;
    if (n == 0) break;
    pending.append(chunk.get(), static_cast<std::size_t>(n));
    const std::size_t last = pending.rfind('\n');
    if (last == std::string::npos) continue;
    const std::vector<uid_t> found = loopback_listener_owners(std::string_view(pending).substr(0, last + 1), port);
    owners.insert(owners.end(), found.begin(), found.end());
    pending.erase(0, last + 1);
  }
  const std::vector<uid_t> found = loopback_listener_owners(pending, port);
  owners.insert(owners.end(), found.begin(), found.end());
}

std::string holder(uid_t uid) {
  const std::optional<std::string> name = user_name(uid);
  return name ? "user " + *name + " (uid " + std::to_string(uid) + ")" : "uid " + std::to_string(uid);
}

}  // namespace

std::vector<uid_t> text_table_listener_owners(int port) {
  std::vector<uid_t> owners;
  for (const char* table : SOCKET_TABLES) collect_owners(table, port, owners);
  return owners;
}

void refuse_foreign_listener(const std::string& where, int port, const std::optional<std::string>& node_user) {
  // The kernel's own answer costs a few system calls; the text tables, read
  // where it cannot be asked, cost a row per socket on the machine.
  const std::optional<std::vector<uid_t>> owners = kernel_listener_owners(port);
  refuse_foreign_owner(where, owners ? *owners : text_table_listener_owners(port), ::geteuid(), node_user);
}

void refuse_foreign_owner(const std::string& where, const std::vector<uid_t>& owners, uid_t self,
                          const std::optional<std::string>& node_user) {
  std::optional<uid_t> allowed;
  for (const uid_t owner : owners) {
    if (owner == self) continue;
    const std::string refusal = "refusing to talk to the node on " + where + ": its port is held by " + holder(owner);
    if (!node_user) {
      const std::optional<std::string> name = user_name(owner);
      throw WalletError(refusal + ", not by you; if the node runs under that account, pass --node-user " +
                        name.value_or(std::to_string(owner)) + " (or set TALVORN_NODE_USER)");
    }
    if (!allowed) allowed = user_id(*node_user);
    if (!allowed) throw WalletError("unknown user for --node-user or TALVORN_NODE_USER: " + *node_user);
    if (owner != *allowed) {
      throw WalletError(refusal + ", not by you or by the --node-user account, " + holder(*allowed));
    }
  }
}

}  // namespace talvorn
