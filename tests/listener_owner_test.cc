// Who holds the node's port: the kernel's socket tables read as text, and
// the decision over the owners found, for a wallet run by uid 1000.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/fd.h"
#include "rpc/listener_diag.h"
#include "rpc/listener_owner.h"
#include "rpc/node_owner.h"

namespace talvorn {
namespace {

// Checks how the owner of a listening port is found and judged, in three steps that mirror each
// other. Made-up socket table rows, one at a time and then joined, go through the text parser,
// which must return the uids of matching listeners in row order. Real sockets opened by this
// process then check that the kernel query and the text tables give the same answer. Last, fixed
// lists of owners go to the decision, which either returns or throws a WalletError whose exact
// wording is compared.
constexpr char IPV4_HEADER[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
// The titles count tx_queue and rx_queue, and tr and tm->when, as separate words, while a row
// joins each pair with a colon. So uid is the tenth title but the eighth field of a row.
constexpr char IPV6_HEADER[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// A row as the kernel writes it; 2162 is port 8546.
std::string row(const std::string& local, const std::string& state, const std::string& uid) {
  // An IPv4 address with its port takes 8 + 1 + 4 = 13 characters and an IPv6 one 32 + 1 + 4 = 37,
  // so the length of local tells which width the all-zero remote end needs.
  const std::string remote = local.size() > 13 ? std::string(32, '0') + ":0000" : "00000000:0000";
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 23456 1 0000000000000000 100 0 0 10 0\n";
}

TEST(ListenerOwnerTest, TakesListenersALoopbackConnectionCouldReach) {
  if (std::endian::native != std::endian::little) GTEST_SKIP() << "the fixtures hold a little-endian kernel's words";
  // The accepted rows all carry different uids, so an owner taken from the wrong row shows up in
  // the comparison.
  struct Case {
    const char* name;
    std::string line;
    std::optional<uid_t> owner;  // nothing: the row is skipped
  } cases[] = {
      {"IPv4 loopback", row("0100007F:2162", "0A", "1000"), 1000},
      {"IPv4 wildcard", row("00000000:2162", "0A", "65534"), 65534},
      {"elsewhere in 127/8", row("0200007F:2162", "0A", "7"), 7},
      {"lower-case state and hex", row("0100007f:2162", "0a", "8"), 8},
      {"IPv6 loopback", row("00000000000000000000000001000000:2162", "0A", "104"), 104},
      {"IPv6 wildcard", row("00000000000000000000000000000000:2162", "0A", "0"), 0},
      {"IPv4-mapped loopback", row("0000000000000000FFFF00000100007F:2162", "0A", "9"), 9},
      {"another port", row("0100007F:2163", "0A", "11"), std::nullopt},
      {"established, not listening", row("0100007F:2162", "01", "12"), std::nullopt},
      {"IPv4 LAN address", row("0501A8C0:2162", "0A", "13"), std::nullopt},
      {"IPv6 link-local", row("000080FE000000000000000001000000:2162", "0A", "14"), std::nullopt},
      {"IPv4-mapped LAN address", row("0000000000000000FFFF00000501A8C0:2162", "0A", "15"), std::nullopt},
      {"address of 7 digits", row("100007F:2162", "0A", "16"), std::nullopt},
      {"port of 5 digits", row("0100007F:02162", "0A", "17"), std::nullopt},
      {"address not hex", row("0100007G:2162", "0A", "18"), std::nullopt},
      {"uid not a number", row("0100007F:2162", "0A", "x19"), std::nullopt},
      {"uid out of range", row("0100007F:2162", "0A", "4294967296"), std::nullopt},
      {"line cut short", "   0: 0100007F:2162 00000000:0000 0A 00000000:00000000 00:00000000\n", std::nullopt},
      {"no colon", row("0100007F2162", "0A", "20"), std::nullopt},
      {"IPv4 header", IPV4_HEADER, std::nullopt},
      {"IPv6 header", IPV6_HEADER, std::nullopt},
      {"empty line", "\n", std::nullopt},
  };
  std::string table;
  std::vector<uid_t> all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uid_t> expected = c.owner ? std::vector<uid_t>{*c.owner} : std::vector<uid_t>{};
    EXPECT_EQ(loopback_listener_owners(c.line, 8546), expected);
    table += c.line;
    all.insert(all.end(), expected.begin(), expected.end());
  }
  // Skipped rows stand between and after the accepted ones here, so a malformed line must neither
  // end the scan nor disturb its neighbours. The expected order is 1000, 65534, 7, 8, 104, 0, 9.
  EXPECT_EQ(loopback_listener_owners(table, 8546), all);
  // The last row counts without its line end; a port nothing holds has none.
  std::string last = row("0100007F:0050", "0A", "5");
  last.pop_back();
  // Port 0050 is hex for 80. The leading line without any fields must be passed over as well.
  EXPECT_EQ(loopback_listener_owners("x\n" + last, 80), std::vector<uid_t>{5});
  EXPECT_EQ(loopback_listener_owners(table, 8548), std::vector<uid_t>{});
}

// A socket of this process listening on a free port of address (IPv4).
struct Listener {
  Fd fd;
  // Zero means that no listener could be opened; callers must check it before using the port.
  int port = 0;
};

Listener listen_on(const char* address) {
  Listener l{Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  // Zeroing the structure leaves sin_port at 0, which asks the kernel to pick a free port at bind.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  socklen_t size = sizeof addr;
  // The order matters: getsockname can report the chosen port only after bind has assigned it, and
  // it overwrites the 0 in addr. The first call that fails stops the chain.
  if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(l.fd.get(), 1) != 0 ||
      ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    return {};
  }
  l.port = ntohs(addr.sin_port);
  return l;
}

// The kernel's answer and the text tables name the same owners: this
// process's listeners on loopback and wildcard addresses, none on a port
// where nothing listens.
TEST(ListenerDiagTest, TheKernelAndTheTextTablesAgree) {
  for (const char* address : {"127.0.0.1", "127.0.0.2", "0.0.0.0"}) {
    SCOPED_TRACE(address);
    Listener l = listen_on(address);
    ASSERT_NE(l.port, 0);
    // An absent value means the kernel could not be asked; an empty list means it answered and
    // found no listener.
    const std::optional<std::vector<uid_t>> kernel = kernel_listener_owners(l.port);
    if (!kernel) GTEST_SKIP() << "sock_diag is not available here";
    EXPECT_EQ(*kernel, std::vector<uid_t>{::geteuid()});
    EXPECT_EQ(text_table_listener_owners(l.port), *kernel);
    const int gone = l.port;
    // The socket must be closed before the next query, which expects an empty list and not an
    // absent value.
    l.fd.reset();
    EXPECT_EQ(kernel_listener_owners(gone), std::vector<uid_t>{});
  }
}

TEST(NodeOwnerTest, RefusesAPortHeldByAnotherUser) {
  // 3999999999 is nobody's: the message names the uid alone.
  const std::string on = "refusing to talk to the node on 127.0.0.1:8546: its port is held by ";
  struct Case {
    const char* name;
    std::vector<uid_t> owners;
    // Holds a name or a decimal uid, or nothing when no account was given. The last case shows
    // that an unknown name does no harm while the wallet's own uid is the only owner.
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
      // Reached only when nothing was thrown, so it fails for a case that expects a refusal.
      EXPECT_EQ("", c.message);
    } catch (const WalletError& e) {
      // Since message is a std::string, this compares the text and not pointers. A case that
      // should pass has an empty message, so an unexpected refusal fails here and prints its
      // wording.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace talvorn
