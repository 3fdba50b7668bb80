#include "rpc/node_owner.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>

#include "common/errors.h"
#include "rpc/peer_diag.h"
#include "rpc/peer_table.h"
#include "rpc/system_user.h"

namespace talvorn {
namespace {

constexpr std::size_t CHUNK_BYTES = std::size_t{64} * 1024;

// A busy machine lists many thousands of sockets: the table is read and
// parsed a chunk of whole lines at a time, never held whole. Nothing when
// the table cannot be read; a row without exists when it does not list ends.
std::optional<PeerSocket> find_in_table(const char* table, const ConnectionEnds& ends) {
  const Fd fd(::open(table, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string pending;
  // Not zero-filled: only what read() returns is looked at.
  const auto chunk = std::make_unique_for_overwrite<char[]>(CHUNK_BYTES);
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.get(), CHUNK_BYTES);
    if (n < 0 && errno == EINTR) continue;
    // A line cut by a read error could carry a wrong uid: only whole lines count.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    pending.append(chunk.get(), static_cast<std::size_t>(n));
    const std::size_t last = pending.rfind('\n');
    if (last == std::string::npos) continue;
    if (auto row = peer_in_table(std::string_view(pending).substr(0, last + 1), ends)) return row;
    pending.erase(0, last + 1);
  }
  return peer_in_table(pending, ends).value_or(PeerSocket{});
}

std::string holder(uid_t uid) {
  const std::optional<std::string> name = user_name(uid);
  return name ? "user " + *name + " (uid " + std::to_string(uid) + ")" : "uid " + std::to_string(uid);
}

// Whether the far end's uid is its owner's. The kernel gives 0 with no
// inode for a socket that no process holds: queued for accept() (older
// kernels give no uid for it; newer ones the listener's) or closed. Only a
// nonzero uid, or one of a socket a process holds, is an answer: a wallet
// run by root must not take that 0 for its own.
bool owner_known(const PeerSocket& peer) { return peer.uid != 0 || peer.inode != 0; }

// A socket that may yet be taken by accept(): its owner is still to come.
bool awaiting_accept(const PeerSocket& peer) {
  return peer.state == TCP_STATE_ESTABLISHED || peer.state == TCP_STATE_SYN_RECV || peer.state == TCP_STATE_CLOSE_WAIT;
}

std::optional<PeerSocket> peer_socket(PeerDiag& kernel, const ConnectionEnds& ends) {
  // The kernel's answer costs a few system calls; the text tables, read
  // where it cannot be asked, cost a row per socket on the machine.
  if (std::optional<PeerSocket> peer = kernel.ask(ends)) return peer;
  return text_table_peer_socket(ends);
}

ConnectionEnds ends_of(const Fd& sock, const std::string& what) {
  try {
    return connection_ends(sock);
  } catch (const std::system_error& e) {
    // Reset between connect() and this look: nothing to send to.
    if (e.code().value() == ENOTCONN) throw_os_error(ECONNRESET, what);
    throw;
  }
}

}  // namespace

std::optional<PeerSocket> text_table_peer_socket(const ConnectionEnds& ends) {
  std::optional<PeerSocket> answer;  // nothing until a table could be read
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    // An IPv4 connection's far end may also be an IPv6 socket that takes
    // both families, listed in tcp6 by its IPv4-mapped address.
    if (ends.peer.size != 4 && std::string_view(table) == "/proc/net/tcp") continue;
    const std::optional<PeerSocket> row = find_in_table(table, ends);
    if (row && row->exists) return row;
    if (row) answer = row;
  }
  return answer;
}

void refuse_foreign_peer(const Fd& sock, const std::string& where, const std::optional<std::string>& node_user,
                         double timeout) {
  using Clock = std::chrono::steady_clock;
  const std::string what = "connection to the node on " + where;
  const ConnectionEnds ends = ends_of(sock, what);
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  PeerDiag kernel;
  for (auto pause = std::chrono::microseconds(20);; pause = std::min(2 * pause, std::chrono::microseconds(2000))) {
    const std::optional<PeerSocket> peer = peer_socket(kernel, ends);
    if (!peer) return;
    // Not found while this side still holds the connection: the far end
    // was between the request socket and the socket that replaces it, which
    // the kernel's lookup can miss for an instant; else it is gone.
    if (!peer->exists && !still_established(sock)) throw_os_error(ECONNRESET, what);
    if (peer->exists && owner_known(*peer)) return refuse_foreign_owner(where, {peer->uid}, ::geteuid(), node_user);
    if (peer->exists && !awaiting_accept(*peer)) return;
    if (Clock::now() + pause > deadline) throw_os_error(ETIMEDOUT, what);
    std::this_thread::sleep_for(pause);
  }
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
