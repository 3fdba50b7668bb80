// The owner check against a listener that races it: another user's listener
// that opens and closes every 300 µs or so, on the node's port while the
// node is down, and on [::1] while the node serves 127.0.0.1 and the wallet
// goes through localhost (tried at ::1 first). Whatever the timing, that
// listener must receive no byte (not the token, not a transfer to sign) and
// the real node's traffic must go on: each call either reaches the real node
// or fails without writing. The wallet is the real client in this process
// (the send flow with a stand-in signer), the node the development node's
// library in threads; a look at the port before connect() lost this race
// (docs/RELIABILITY.md has the figures).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "app/wallet_client.h"
#include "common/errors.h"
#include "devnode/server.h"
#include "rpc/text_rpc_client.h"
#include "storage/wallet_store.h"
#include "support/devnode_client.h"
#include "support/devnode_keys.h"
#include "support/foreign_listener.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::ForeignListener;

constexpr int GETINFO_RUNS = 1000;
constexpr int SEND_RUNS = 100;
constexpr char TOKEN[] = "s3cret-token";

// The development node's library on a free port of 127.0.0.1, in threads.
class InProcessNode {
 public:
  InProcessNode() : _server(config(), _handler), _runner([this] { _server.run(); }) {}
  ~InProcessNode() {
    _server.stop();
    _runner.join();
  }
  InProcessNode(const InProcessNode&) = delete;
  InProcessNode& operator=(const InProcessNode&) = delete;

  int port() const { return _server.port(); }

 private:
  static devnode::ServerConfig config() {
    devnode::ServerConfig c;
    // Not an ephemeral port: the other user's listener beside it on ::1
    // closes and opens again all the time, and while it is closed a port
    // of that range could go to another test's node.
    c.port = test_support::closed_loopback_port();
    return c;
  }

  devnode::Chain _chain{devnode::Ledger(devnode::Policy{})};
  devnode::RequestHandler _handler{_chain, [](std::string_view, std::string_view, std::string_view) { return true; },
                                   devnode::HandlerConfig{TOKEN}};
  devnode::Server _server;
  std::thread _runner;
};

// How the calls ended.
struct Tally {
  int real = 0;      // the real node's answer
  int impostor = 0;  // the other user's answer
  int refused = 0;   // refused by the owner check, nothing written
  int failed = 0;    // a connection that failed (refused, reset, timed out)

  template <typename Call>
  void run(Call call) {
    try {
      const std::string reply = call();
      if (reply + "\n" == test_support::FOREIGN_REPLY) {
        ++impostor;
      } else {
        ++real;
      }
    } catch (const WalletError& e) {
      // A send fails the same way when the other user answers its tx_build.
      const bool owner_check = std::string(e.what()).starts_with("refusing to talk to the node on ");
      ++(owner_check ? refused : impostor);
    } catch (const std::system_error&) {
      ++failed;
    }
  }
};

// The request lines in what the other user received, without the token.
std::vector<std::vector<std::string>> lines_of(const std::string& bytes) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (!w.empty() && w[0] == TOKEN) w.erase(w.begin());
    lines.push_back(w);
  }
  return lines;
}

void report(const char* what, const Tally& t, int runs, const ForeignListener::Received& r, std::size_t won) {
  std::printf(
      "%s: %d runs: real node %d, refused %d, failed to connect %d, other user's reply %d; the other user "
      "accepted %zu connections and got %zu bytes, %zu of the runs' lines\n",
      what, runs, t.real, t.refused, t.failed, t.impostor, r.accepted, r.bytes.size(), won);
}

class ConnectionRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user, which this test needs";
  }
};

TEST_F(ConnectionRaceTest, AListenerTogglingOnTheNodesPortGetsNoByte) {
  ForeignListener impostor("127.0.0.1", test_support::closed_loopback_port(), true);
  TextRpcClient rpc("127.0.0.1", impostor.port(), TOKEN, 2.0);
  Tally tally;
  for (int i = 0; i < GETINFO_RUNS; ++i) tally.run([&] { return rpc.call("getinfo"); });
  const ForeignListener::Received received = impostor.stop();
  report("getinfo, node down", tally, GETINFO_RUNS, received, lines_of(received.bytes).size());
  EXPECT_TRUE(received.bytes.empty()) << "the other user got: " << received.bytes.substr(0, 300);
  EXPECT_EQ(tally.impostor, 0);
  // The race was on: the other user's socket was reached, and refused.
  EXPECT_GT(tally.refused, 0);
}

TEST_F(ConnectionRaceTest, AListenerTogglingOnIpv6LoopbackGetsNoByteAndTheNodeServesOn) {
  if (!test_support::ipv6_loopback_available()) GTEST_SKIP() << "no ::1 here";
  InProcessNode node;
  test_support::TempDir dir;
  WalletStore store(dir / "w.wallet");
  (void)store.save(test_support::pattern_record(1));
  ASSERT_TRUE(test_support::rpc_call(node.port(), std::string(TOKEN) + " mine " + test_support::PATTERN_ADDRESS)
                  .starts_with("mined "));
  ForeignListener impostor("::1", node.port(), true);
  TextRpcClient rpc("localhost", node.port(), TOKEN, 2.0);

  const auto started = std::chrono::steady_clock::now();
  Tally info;
  for (int i = 0; i < GETINFO_RUNS; ++i) {
    info.run([&] {
      const std::string reply = rpc.call("getinfo");
      EXPECT_TRUE(reply.starts_with("network=mainnet ") || reply + "\n" == test_support::FOREIGN_REPLY) << reply;
      return reply;
    });
  }
  // Amounts 1 to SEND_RUNS tell the sends apart in what the other user got.
  const std::string to = test_support::fake_key(1).address;
  WalletClient wallet(rpc, store,
                      {.signer = [](const std::string&, std::string_view) { return test_support::fake_signature(); }});
  const auto sends_started = std::chrono::steady_clock::now();
  std::printf("getinfo took %.1f s\n", std::chrono::duration<double>(sends_started - started).count());
  Tally sends;
  std::int64_t sent = 0;
  for (int amount = 1; amount <= SEND_RUNS; ++amount) {
    sends.run([&] {
      const std::string reply = wallet.send(to, amount, 10);
      if (reply.starts_with("accepted ")) sent += amount;
      return reply;
    });
  }
  std::printf("sends took %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - sends_started).count());
  const ForeignListener::Received received = impostor.stop();
  std::size_t info_lines = 0;
  std::set<std::string> sends_reached, signed_reached;
  for (const auto& line : lines_of(received.bytes)) {
    if (!line.empty() && line[0] == "getinfo") ++info_lines;
    if (line.size() > 4 && (line[0] == "tx_build" || line[0] == "sendtx_signed_hash")) sends_reached.insert(line[4]);
    if (line.size() > 4 && line[0] == "sendtx_signed_hash") signed_reached.insert(line[4]);
  }
  report("getinfo through localhost", info, GETINFO_RUNS, received, info_lines);
  report("send through localhost", sends, SEND_RUNS, received, sends_reached.size());
  std::printf("the other user got the signed transfer of %zu sends\n", signed_reached.size());
  EXPECT_TRUE(received.bytes.empty()) << "the other user got: " << received.bytes.substr(0, 300);
  EXPECT_EQ(info.impostor + sends.impostor, 0);
  EXPECT_GT(info.refused + sends.refused, 0);
  // The real node's traffic goes on: many calls reach it (about half the
  // time the other user's listener is closed), and every transfer that it
  // accepted is there. A send makes several connections, any of which may
  // meet the other user's socket, so that only some go through.
  EXPECT_GT(info.real, GETINFO_RUNS / 10);
  const std::string balance = test_support::rpc_call(node.port(), std::string(TOKEN) + " getbalance " + to);
  EXPECT_NE(balance.find(" pending=" + std::to_string(sent) + " "), std::string::npos) << balance;
}

}  // namespace
}  // namespace talvorn
