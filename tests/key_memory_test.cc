// Where the private key lives while send signs with it, seen from outside:
// the real wallet is stopped while it waits for the node's answer to its
// signed transaction, and its memory is searched for the key's hex (either
// case). The copies must be few, and every one must be in pages that are
// left out of core dumps and, where the system allows it, locked in RAM.
// Reading another process's memory needs the right to trace it; the wallet
// makes itself undumpable, so this needs root (CAP_SYS_PTRACE), and skips
// without it. Locking is reported, not required: AddressSanitizer ignores
// mlock, and an RLIMIT_MEMLOCK used up leaves pages unlocked by design.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "storage/wallet_store.h"
#include "support/built_programs.h"
#include "support/process.h"
#include "support/process_memory.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::Copies;
using test_support::count_copies;
using test_support::process_state;
using test_support::TempDir;

class KeyMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "reading the wallet's memory needs root";
    (void)WalletStore(_wallet).save(test_support::pattern_record(4));
    test_support::write_file(_dir / "pw", "memory test passphrase\n", 0600);
  }

  // The copies of the key in a send that has signed and waits for the node.
  Copies during_signature() {
    // On ::1 where there is one: a test that connects to a port of
    // 127.0.0.1 it believes closed may meet this node there, and its
    // connection would pass for the wallet's.
    const std::string address = test_support::ipv6_loopback_available() ? "::1" : "127.0.0.1";
    test_support::ScriptedNode node(address);
    node.reply("sign_hash=c0ffee\n").hold_open();
    test_support::Process wallet({TALVORN_WALLET_BIN,
                                  {"--wallet", _wallet, "--rpc-host", address, "--rpc-port",
                                   std::to_string(node.port()), "--liboqs", test_support::fake_oqs_library(),
                                   "--passphrase-file", "pw", "send", std::string(128, 'e'), "5", "--fee", "1"},
                                  {},
                                  _dir.path(),
                                  ""});
    // Signed once the signed transfer has come: waited for by its request
    // rather than by a count of connections, which any other process's
    // connection to the port would make.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!node.has_received("sendtx_signed_hash ") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(node.has_received("sendtx_signed_hash ")) << node.connections() << " connections; " << wallet.err();
    wallet.send_signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A wallet that has ended holds no key: say why it ended rather than
    // report the key missing.
    EXPECT_EQ(process_state(wallet.pid()), 'T') << "the wallet is not waiting for the node: " << wallet.err();
    const Copies copies = count_copies(wallet.pid(), _piece);
    wallet.send_signal(SIGKILL);
    return copies;
  }

  TempDir _dir;
  const std::string _wallet = _dir / "w.wallet";
  // Across K and tr: found once in each copy of the key, and nowhere else.
  const std::string _piece = test_support::pattern_private_key().substr(100, 64);
};

TEST_F(KeyMemoryTest, FewCopiesAllOutOfCoreDumps) {
  struct Case {
    const char* name;
    bool sealed;
    int most;  // the record's text and the one lower-case copy; the latter alone when sealed
  } cases[] = {{"plain", false, 2}, {"sealed", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sealed) {
      const test_support::ProcessResult sealed = test_support::run_process(
          {TALVORN_WALLET_BIN, {"--wallet", _wallet, "--passphrase-file", "pw", "encryptwallet"}, {}, _dir.path(), ""});
      ASSERT_EQ(sealed.status, 0) << sealed.err;
    }
    const Copies copies = during_signature();
    ASSERT_GE(copies.total, 1) << "no copy found: the search does not work";
    std::printf(
        "[ copies   ] %s wallet during a signature: %d hex copies of the key, %d outside dump-excluded pages, "
        "%d outside locked pages\n",
        c.name, copies.total, copies.not_dump_excluded, copies.not_locked);
    EXPECT_LE(copies.total, c.most);
    EXPECT_EQ(copies.not_dump_excluded, 0);
  }
}

}  // namespace
}  // namespace talvorn
