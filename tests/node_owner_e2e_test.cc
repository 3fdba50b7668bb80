// A port held by another user: while the node is down, any local account may
// listen on its port. The real wallet, run by root, must not send such a
// listener a single byte (not the token, not a wallet field) unless
// --node-user or TALVORN_NODE_USER names its account.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "support/cli_runner.h"
#include "support/foreign_listener.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::Env;
using test_support::RunResult;
using test_support::TempDir;

using test_support::FOREIGN_REPLY;
using test_support::FOREIGN_UID;
using test_support::ForeignListener;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The other account as the system names it, looked up here rather than by
// the code under test; its uid when it has no name.
std::string other_name() {
  const passwd* entry = ::getpwuid(FOREIGN_UID);
  return entry != nullptr ? entry->pw_name : std::to_string(FOREIGN_UID);
}

TEST(NodeOwnerE2eTest, SendsNothingToAPortHeldByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user, which this test needs";
  const std::string name = other_name();
  const std::string holder =
      name == std::to_string(FOREIGN_UID) ? "uid 65534" : "user " + name + " (uid " + std::to_string(FOREIGN_UID) + ")";
  const std::string refused = "error: refusing to talk to the node on {where}: its port is held by " + holder +
                              ", not by you; if the node runs under that account, pass --node-user " + name +
                              " (or set TALVORN_NODE_USER)\n";
  const Env token{{"TALVORN_RPC_TOKEN", "s3cret-token"}};
  const std::string balance_line = "s3cret-token getbalance " + std::string(test_support::PATTERN_ADDRESS) + "\n";
  struct Case {
    const char* name;
    const char* bind;
    std::vector<std::string> args;  // {port} is the listener's port
    Env env;
    int status;
    std::string out;
    std::string err;  // {where} is host:port as the message puts it
    std::string received;
  };
  // A row per case reads better than a field per line.
  // clang-format off
  const Case cases[] = {
      {"getinfo", "127.0.0.1", {"--rpc-port", "{port}", "getinfo"}, {}, 1, "", refused, ""},
      {"balance with a token", "127.0.0.1", {"--rpc-port", "{port}", "balance"}, token, 1, "", refused, ""},
      {"a dual-stack wildcard, through localhost", "::",
       {"--rpc-host", "localhost", "--rpc-port", "{port}", "getinfo"}, {}, 1, "",
       replace_all(refused, "{where}", "localhost:{port}"), ""},
      {"--node-user by uid", "127.0.0.1", {"--node-user", "65534", "--rpc-port", "{port}", "getinfo"}, {}, 0, FOREIGN_REPLY,
       "", "getinfo\n"},
      {"TALVORN_NODE_USER by name, with a token", "127.0.0.1", {"--rpc-port", "{port}", "balance"},
       {{"TALVORN_RPC_TOKEN", "s3cret-token"}, {"TALVORN_NODE_USER", name}}, 0, FOREIGN_REPLY, "", balance_line},
      {"--node-user= sets the variable aside", "127.0.0.1", {"--node-user=", "--rpc-port", "{port}", "getinfo"},
       {{"TALVORN_NODE_USER", name}}, 1, "", refused, ""},
      {"an unknown --node-user", "127.0.0.1",
       {"--node-user", "no-such-user-talvorn", "--rpc-port", "{port}", "getinfo"}, token, 1, "",
       "error: unknown user for --node-user or TALVORN_NODE_USER: no-such-user-talvorn\n", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.bind) == "::" && !test_support::ipv6_loopback_available()) continue;
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    test_support::write_file(dir / "data/talvorn.wallet", test_support::pattern_wallet_text());
    ForeignListener node(c.bind);
    const std::string port = std::to_string(node.port());
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(replace_all(arg, "{port}", port));
    const RunResult r = test_support::run_wallet(args, c.env, dir.path());
    EXPECT_EQ(node.stop_bytes(), c.received);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, replace_all(replace_all(c.err, "{where}", "127.0.0.1:{port}"), "{port}", port));
  }
}

}  // namespace
}  // namespace talvorn
