// Who holds the far end of a connection: the kernel's socket tables read as
// text, the kernel asked over sock_diag, and the decision over the owner
// found, for a wallet run by uid 1000.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/fd.h"
#include "rpc/node_owner.h"
#include "rpc/peer_diag.h"
#include "rpc/peer_socket.h"
#include "rpc/peer_table.h"
#include "rpc/text_rpc_client.h"
#include "support/foreign_listener.h"
#include "support/scripted_node.h"

namespace talvorn {
namespace {

constexpr char IPV4_HEADER[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr char IPV6_HEADER[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// A row as the kernel writes it: local and remote "ADDRESS:PORT" in its hex.
std::string row(const std::string& local, const std::string& remote, const std::string& state, const std::string& uid,
                const std::string& inode) {
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 " + inode + " 1 0000000000000000 100 0 0 10 0\n";
}

Endpoint v4(std::uint8_t last, std::uint16_t port) {
  const std::uint8_t address[4] = {127, 0, 0, last};
  return endpoint_of(address, 4, port);
}

Endpoint v6_loopback(std::uint16_t port) {
  std::uint8_t address[16] = {};
  address[15] = 1;
  return endpoint_of(address, 16, port);
}

// The node's end 127.0.0.1:8546 (2162), the wallet's 127.0.0.1:40000 (9C40).
TEST(PeerTableTest, FindsTheRowOfTheConnectionsFarEnd) {
  if (std::endian::native != std::endian::little) GTEST_SKIP() << "the fixtures hold a little-endian kernel's words";
  const ConnectionEnds ends{v4(1, 40000), v4(1, 8546)};
  const std::string node = "0100007F:2162", wallet = "0100007F:9C40";
  const std::string mapped_node = "0000000000000000FFFF00000100007F:2162";
  const std::string mapped_wallet = "0000000000000000FFFF00000100007F:9C40";
  struct Case {
    const char* name;
    std::string line;
    std::optional<PeerSocket> found;  // nothing: the row is skipped
  } cases[] = {
      {"accepted", row(node, wallet, "01", "1000", "23456"), PeerSocket{true, 1, 1000, 23456}},
      {"queued for accept()", row(node, wallet, "01", "998", "0"), PeerSocket{true, 1, 998, 0}},
      {"a request socket", row(node, wallet, "03", "998", "0"), PeerSocket{true, 3, 998, 0}},
      {"lower-case hex", row("0100007f:2162", "0100007f:9c40", "0b", "33", "34"), PeerSocket{true, 11, 33, 34}},
      {"closed by its process", row(node, wallet, "06", "0", "0"), PeerSocket{true, 6, 0, 0}},
      {"an IPv6 socket that takes IPv4", row(mapped_node, mapped_wallet, "01", "7", "8"), PeerSocket{true, 1, 7, 8}},
      {"the wallet's own end", row(wallet, node, "01", "0", "99"), std::nullopt},
      {"the listener", row(node, "00000000:0000", "0A", "13", "14"), std::nullopt},
      {"a listener's row naming the wallet", row(node, wallet, "0A", "13", "14"), std::nullopt},
      {"another wallet port", row(node, "0100007F:9C41", "01", "15", "16"), std::nullopt},
      {"another node address", row("0200007F:2162", wallet, "01", "17", "18"), std::nullopt},
      {"IPv6 loopback",
       row("00000000000000000000000001000000:2162", "00000000000000000000000001000000:9C40", "01", "19", "20"),
       std::nullopt},
      {"address of 7 digits", row("100007F:2162", wallet, "01", "21", "22"), std::nullopt},
      {"port of 5 digits", row("0100007F:02162", wallet, "01", "23", "24"), std::nullopt},
      {"uid not a number", row(node, wallet, "01", "x25", "26"), std::nullopt},
      {"uid out of range", row(node, wallet, "01", "4294967296", "27"), std::nullopt},
      {"inode not a number", row(node, wallet, "01", "28", "-1"), std::nullopt},
      {"line cut short", "   0: " + node + " " + wallet + " 01 00000000:00000000 00:00000000 00000000 29\n",
       std::nullopt},
      {"IPv4 header", IPV4_HEADER, std::nullopt},
      {"IPv6 header", IPV6_HEADER, std::nullopt},
      {"empty line", "\n", std::nullopt},
  };
  const auto same = [](const std::optional<PeerSocket>& a, const std::optional<PeerSocket>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->exists == b->exists && a->state == b->state && a->uid == b->uid && a->inode == b->inode));
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(same(peer_in_table(c.line, ends), c.found));
    if (!c.found) skipped += c.line;
  }
  // The first match counts, after any number of other rows, without its line end too.
  std::string last = row(node, wallet, "01", "31", "32");
  last.pop_back();
  EXPECT_TRUE(same(peer_in_table(skipped + last, ends), PeerSocket{true, 1, 31, 32}));
  EXPECT_TRUE(same(peer_in_table(skipped, ends), std::nullopt));
  // An IPv6 connection finds only its own family's row.
  const ConnectionEnds v6_ends{v6_loopback(40000), v6_loopback(8546)};
  EXPECT_TRUE(same(peer_in_table(skipped, v6_ends), PeerSocket{true, 1, 19, 20}));
}

// A listener of this process on a free port of address, and a connection to it.
struct Connected {
  Fd listener;
  Fd client;
};

Connected connect_to(const char* address) {
  const bool v6 = std::string(address).find(':') != std::string::npos;
  sockaddr_storage storage{};
  socklen_t size = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  storage.ss_family = v6 ? AF_INET6 : AF_INET;
  ::inet_pton(storage.ss_family, address,
              v6 ? static_cast<void*>(&reinterpret_cast<sockaddr_in6&>(storage).sin6_addr)
                 : static_cast<void*>(&reinterpret_cast<sockaddr_in&>(storage).sin_addr));
  auto* raw = reinterpret_cast<sockaddr*>(&storage);
  Connected c{Fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0)),
              Fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  if (::bind(c.listener.get(), raw, size) != 0 || ::listen(c.listener.get(), 4) != 0 ||
      ::getsockname(c.listener.get(), raw, &size) != 0 || ::connect(c.client.get(), raw, size) != 0) {
    return {};
  }
  return c;
}

// The kernel's answer and the text tables describe the far end alike
// through its life: queued for accept(), taken, closed, and gone with the
// listener that held it.
TEST(PeerDiagTest, TheKernelAndTheTextTablesAgreeOnTheFarEnd) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    if (std::string(address) == "::1" && !test_support::ipv6_loopback_available()) continue;
    Connected c = connect_to(address);
    ASSERT_TRUE(c.client.valid());
    const ConnectionEnds ends = connection_ends(c.client);
    if (!kernel_peer_socket(ends)) GTEST_SKIP() << "sock_diag is not available here";
    const auto both = [&ends] {
      const std::optional<PeerSocket> kernel = kernel_peer_socket(ends);
      const std::optional<PeerSocket> table = text_table_peer_socket(ends);
      EXPECT_TRUE(kernel && table);
      if (kernel && table) {
        EXPECT_EQ(kernel->exists, table->exists);
        EXPECT_EQ(kernel->state, table->state);
        EXPECT_EQ(kernel->uid, table->uid);
        EXPECT_EQ(kernel->inode, table->inode);
      }
      return kernel.value_or(PeerSocket{});
    };
    const PeerSocket queued = both();
    EXPECT_TRUE(queued.exists);
    EXPECT_EQ(queued.state, TCP_STATE_ESTABLISHED);
    EXPECT_EQ(queued.inode, 0U);
    const Fd accepted(::accept(c.listener.get(), nullptr, nullptr));
    const PeerSocket taken = both();
    EXPECT_EQ(taken.uid, ::geteuid());
    EXPECT_NE(taken.inode, 0U);
    // The connection's own address only: a second one is another socket.
    Connected other = connect_to(address);
    ASSERT_TRUE(other.client.valid());
    EXPECT_NE(kernel_peer_socket(connection_ends(other.client))->inode, taken.inode);
    // A connection still queued when its listener closes is reset: gone.
    const Fd queued_client = std::move(other.client);
    const ConnectionEnds queued_ends = connection_ends(queued_client);
    EXPECT_TRUE(still_established(queued_client));
    other.listener.reset();
    EXPECT_FALSE(kernel_peer_socket(queued_ends)->exists);
    EXPECT_FALSE(text_table_peer_socket(queued_ends)->exists);
    // This side learns of the reset once it has come.
    for (int i = 0; i < 100 && still_established(queued_client); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(still_established(queued_client));
  }
}

TEST(NodeOwnerTest, RefusesAPortHeldByAnotherUser) {
  // 3999999999 is nobody's: the message names the uid alone.
  const std::string on = "refusing to talk to the node on 127.0.0.1:8546: its port is held by ";
  struct Case {
    const char* name;
    std::vector<uid_t> owners;
    std::optional<std::string> node_user;
    std::string message;  // "": not refused
  };
  // A row per case reads better than a field per line.
  // clang-format off
  const Case cases[] = {
      {"no owner found", {}, std::nullopt, ""},
      {"the wallet's own user", {1000, 1000}, std::nullopt, ""},
      {"a user without a name", {3999999999}, std::nullopt,
       on + "uid 3999999999, not by you; if the node runs under that account, pass --node-user 3999999999 (or set "
            "TALVORN_NODE_USER)"},
      {"a named user beside the wallet's own", {1000, 0}, std::nullopt,
       on + "user root (uid 0), not by you; if the node runs under that account, pass --node-user root (or set "
            "TALVORN_NODE_USER)"},
      {"the node user by name", {0, 1000}, "root", ""},
      {"the node user by uid", {3999999999}, "3999999999", ""},
      {"a user other than the node user", {0}, "3999999999",
       on + "user root (uid 0), not by you or by the --node-user account, uid 3999999999"},
      {"a second holder other than the node user", {0, 3999999999}, "root",
       on + "uid 3999999999, not by you or by the --node-user account, user root (uid 0)"},
      {"an unknown node user", {0}, "no-such-user-talvorn",
       "unknown user for --node-user or TALVORN_NODE_USER: no-such-user-talvorn"},
      {"a uid no one can have", {0}, "4294967295", "unknown user for --node-user or TALVORN_NODE_USER: 4294967295"},
      {"an unknown node user, not needed", {1000}, "no-such-user-talvorn", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      refuse_foreign_owner("127.0.0.1:8546", c.owners, 1000, c.node_user);
      EXPECT_EQ("", c.message);
    } catch (const WalletError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// Run by root, the wallet cannot tell a socket still queued for accept()
// (uid 0, no inode) from one of its own: it waits for the node to take the
// connection, and sends nothing to one that never does.
TEST(NodeOwnerTest, RootWaitsForTheNodeToTakeTheConnection) {
  if (::geteuid() != 0) GTEST_SKIP() << "a queued socket's uid 0 is ambiguous only to root";
  Connected probe = connect_to("127.0.0.1");
  ASSERT_TRUE(probe.client.valid());
  const int port = connection_ends(probe.client).peer.port;
  // The probe's own connection, taken out of the way.
  (void)Fd(::accept(probe.listener.get(), nullptr, nullptr));

  // Never taken: a time-out, and the queued connection holds no byte.
  TextRpcClient rpc("127.0.0.1", port, "s3cret", 0.3);
  try {
    rpc.call("getinfo");
    ADD_FAILURE() << "the call went through";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ETIMEDOUT) << e.what();
  }
  const Fd queued(::accept(probe.listener.get(), nullptr, nullptr));
  char byte = 0;
  EXPECT_EQ(::recv(queued.get(), &byte, 1, MSG_DONTWAIT), 0) << "the wallet wrote to a socket no one had taken";

  // Taken late: the call waits for it and goes through.
  std::thread node([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Fd conn(::accept(probe.listener.get(), nullptr, nullptr));
    std::string line(64, '\0');
    line.resize(static_cast<std::size_t>(std::max<ssize_t>(::recv(conn.get(), line.data(), line.size(), 0), 0)));
    const std::string reply = line == "s3cret getinfo\n" ? "taken late\n" : "wrong line\n";
    (void)::send(conn.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
  });
  TextRpcClient patient("127.0.0.1", port, "s3cret", 5.0);
  EXPECT_EQ(patient.call("getinfo"), "taken late");
  node.join();
}

// Only the address connected to counts: another user listening on the
// node's port at another loopback address (127.0.0.2, ::1) blocks nothing,
// and reaches nothing, while the wallet's own node serves 127.0.0.1; through
// localhost, tried at ::1 first, the other user's socket is the one reached,
// and refused.
TEST(NodeOwnerTest, AnotherUsersListenerAtAnotherAddressBlocksNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user, which this test needs";
  test_support::ScriptedNode node("127.0.0.1");
  node.reply("network=mainnet ours\n").reply("network=mainnet ours again\n");
  test_support::ForeignListener elsewhere("127.0.0.2", node.port());
  const bool v6 = test_support::ipv6_loopback_available();
  std::optional<test_support::ForeignListener> on_v6;
  if (v6) on_v6.emplace("::1", node.port());
  TextRpcClient rpc("127.0.0.1", node.port(), "s3cret", 5.0);
  EXPECT_EQ(rpc.call("getinfo"), "network=mainnet ours");
  EXPECT_EQ(rpc.call("getinfo"), "network=mainnet ours again");
  EXPECT_EQ(node.received(0), "s3cret getinfo\n");
  if (v6) {
    TextRpcClient through_localhost("localhost", node.port(), "s3cret", 5.0);
    EXPECT_THROW(
        {
          try {
            through_localhost.call("getinfo");
          } catch (const WalletError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(
                "refusing to talk to the node on localhost:" + std::to_string(node.port()) + ": its port is held by "))
                << e.what();
            throw;
          }
        },
        WalletError);
    EXPECT_EQ(on_v6->stop_bytes(), "");
  }
  EXPECT_EQ(elsewhere.stop_bytes(), "");
  EXPECT_EQ(node.connections(), 2U);
}

}  // namespace
}  // namespace talvorn
