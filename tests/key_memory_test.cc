// Where the private key lives while send signs with it, seen from outside:
// the real wallet is stopped while it waits for the node's answer to its
// signed transaction, and its memory is searched for the key's hex (either
// case). The copies must be few, and every one must be in pages that are
// left out of core dumps and, where the system allows it, locked in RAM.
// Reading another process's memory needs the right to trace it; the wallet
// makes itself undumpable, so this needs root (CAP_SYS_PTRACE), and skips
// without it. Locking is reported, not required: AddressSanitizer ignores
// mlock, and an RLIMIT_MEMLOCK used up leaves pages unlocked by design.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "common/fd.h"
#include "common/text.h"
#include "storage/wallet_store.h"
#include "support/built_programs.h"
#include "support/process.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::TempDir;

struct Region {
  unsigned long start = 0, end = 0;
  bool readable = false;
  std::string flags;  // smaps VmFlags: "dd" left out of core dumps, "lo" locked
  std::string name;
};

std::vector<Region> regions_of(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<Region> regions;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    // A mapping's line begins "start-end perms"; the others are "Key: value".
    const std::size_t first_word_end = line.find(' ');
    if (first_word_end != std::string::npos && line[first_word_end - 1] != ':' &&
        std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) == 3) {
      Region r{start, end, perms[0] == 'r', "", ""};
      const std::size_t name_at = line.find('/');
      if (name_at != std::string::npos) r.name = line.substr(name_at);
      regions.push_back(r);
    } else if (line.starts_with("VmFlags:") && !regions.empty()) {
      regions.back().flags = line.substr(8);
    }
  }
  return regions;
}

// The state letter of /proc/PID/stat ('T' stopped, 'Z' ended), '?' when
// there is none.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

struct Copies {
  int total = 0;
  int not_dump_excluded = 0;
  int not_locked = 0;
};

// Counts the places where piece (lower-case hex) occurs in either case.
Copies count_copies(pid_t pid, const std::string& piece) {
  Fd mem(::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!mem.valid()) return {-1, 0, 0};
  Copies copies;
  for (const Region& r : regions_of(pid)) {
    // Sanitizer shadow memory is terabytes of reserved address space; the
    // wallet's own memory is a few MiB.
    if (!r.readable || r.name == "[vvar]" || r.name == "[vsyscall]" || r.end - r.start > (1ul << 30)) continue;
    std::string bytes(r.end - r.start, '\0');
    const ssize_t n = ::pread(mem.get(), bytes.data(), bytes.size(), static_cast<off_t>(r.start));
    if (n <= 0) continue;
    bytes.resize(static_cast<std::size_t>(n));
    for (char& c : bytes) c = ascii_lower(c);
    for (std::size_t at = bytes.find(piece); at != std::string::npos; at = bytes.find(piece, at + piece.size())) {
      ++copies.total;
      if (r.flags.find(" dd") == std::string::npos) ++copies.not_dump_excluded;
      if (r.flags.find(" lo") == std::string::npos) ++copies.not_locked;
    }
  }
  return copies;
}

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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (node.connections() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(node.connections(), 2u) << wallet.err();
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
