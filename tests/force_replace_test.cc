// --force through the real binary: a wallet that createwallet or
// restorewallet replaces is kept beside it, whole and loadable, and every
// command that writes a file replaces only a regular file.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/fd.h"
#include "storage/recovery_phrase.h"
#include "storage/transaction_format.h"
#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/fault_injection.h"
#include "support/records.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

// The phrase of a seed whose every byte is fill.
std::string phrase_of(std::uint8_t fill) {
  SecretBytes seed(32);
  std::fill(seed.data(), seed.data() + seed.size(), fill);
  return std::string(phrase_from_seed(seed).str());
}

class ForceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (OQS_PROVIDER == nullptr) GTEST_SKIP() << NO_OQS_PROVIDER;
  }

  // The wallet binary in dir on the wallet file w (or wallet), with the
  // provider, no node and no terminal question.
  RunResult Wallet(const TempDir& dir, std::vector<std::string> args, const Env& extra = {},
                   const std::string& wallet = "w") {
    args.insert(args.begin(), {"--wallet", wallet, "--rpc-port", "1"});
    Env env = extra;
    env["TALVORN_LIBOQS"] = std::string(OQS_PROVIDER);
    return run_wallet(args, env, dir.path());
  }

  TempDir _scratch;  // for fault traces
};

// Each row replaces the wallet file w with --force. Afterwards the new
// wallet is at w and the old one, byte for byte, at its kept name (both
// 0600, both load), and a note on standard error says where.
TEST_F(ForceTest, TheReplacedWalletIsKeptBesideTheNewOne) {
  const std::string plain = pattern_wallet_text(7);
  struct Case {
    const char* name;
    std::string old_text;              // written to w first, with old_mode
    std::vector<std::string> setup;    // or, when old_text is empty, run first
    std::vector<std::string> command;  // the replacing command
    std::string kept;                  // the name it is kept at, "" for none
    unsigned old_mode = 0600;
    bool earlier_copy = false;  // w.replaced-1 exists already
    bool no_hard_links = false;
  } cases[] = {
      {"plain, readable by others", plain, {}, {"createwallet", "--force"}, "w.replaced-1", 0644},
      {"sealed", cheaply_sealed_wallet_text(plain, "pw"), {}, {"createwallet", "--force"}, "w.replaced-1"},
      {"restored over another wallet",
       plain,
       {},
       {"restorewallet", "--force", "--recovery-phrase-file", "phrase"},
       "w.replaced-1"},
      {"the first name taken by an earlier copy", plain, {}, {"createwallet", "--force"}, "w.replaced-2", 0600, true},
      {"not a wallet at all", "not a wallet\n", {}, {"createwallet", "--force"}, "w.replaced-1"},
      {"no hard links: copied", plain, {}, {"createwallet", "--force"}, "w.replaced-1", 0600, false, true},
      {"the same key restored over itself",
       "",
       {"restorewallet", "--recovery-phrase-file", "phrase"},
       {"restorewallet", "--force", "--recovery-phrase-file", "phrase"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "phrase", phrase_of(7) + "\n", 0600);
    const std::string earlier = "an earlier kept file\n";
    if (c.earlier_copy) write_file(dir / "w.replaced-1", earlier, 0600);
    if (c.old_text.empty()) {
      const RunResult setup = Wallet(dir, c.setup);
      ASSERT_EQ(setup.status, 0) << setup.err;
    } else {
      write_file(dir / "w", c.old_text, c.old_mode);
    }
    const std::string old_text = read_file(dir / "w");
    const std::string old_address = wallet_field(old_text, "address");

    const RunResult r =
        Wallet(dir, c.command, c.no_hard_links ? fault_env(_scratch / "trace", std::nullopt, true) : Env{});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string address = address_in(r.out);
    EXPECT_EQ(r.out, Wallet(dir, {"show"}).out + "wallet_file=w\n") << "createwallet's two lines, of the new wallet";
    EXPECT_EQ(file_mode(dir / "w"), 0600u);

    if (c.kept.empty()) {
      EXPECT_EQ(address, old_address);
      EXPECT_EQ(r.err,
                "note: the replaced wallet held this same key (address " + old_address + "): no copy was kept\n");
      EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{".w.lock", "phrase", "w"}));
      continue;
    }
    EXPECT_NE(address, old_address);
    EXPECT_TRUE(read_file(dir / c.kept) == old_text) << "not kept byte for byte";
    EXPECT_EQ(file_mode(dir / c.kept), 0600u);
    if (old_address.empty()) {
      EXPECT_EQ(r.err.rfind("note: the replaced file is kept at " + c.kept + " (it could not be read as a wallet: ", 0),
                0u)
          << r.err;
    } else {
      EXPECT_EQ(r.err, "note: the replaced wallet (address " + old_address + ") is kept at " + c.kept + "\n");
      const RunResult shown = Wallet(dir, {"show"}, {}, c.kept);
      EXPECT_EQ(shown.status, 0) << shown.err;
      EXPECT_EQ(address_in(shown.out), old_address);
    }
    if (c.no_hard_links) {  // copied, not linked: the copy was renamed to its name
      const std::vector<std::string> calls = read_fault_trace(_scratch / "trace").lines;
      EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& call) {
        return call.rfind("rename ", 0) == 0 && call.ends_with(" -> " + c.kept);
      }));
    }
    if (c.earlier_copy) {
      EXPECT_EQ(read_file(dir / "w.replaced-1"), earlier);
    }
    EXPECT_EQ(temp_files(dir.path(), "w"), std::vector<std::string>{});
  }
}

// What may stand where a file is to be written, other than a file.
enum class Thing { FIFO, DIRECTORY, SOCKET, DEVICE };

// Makes it at path; false when this machine will not let the test (a
// device needs root, and a container may refuse even root).
bool make_thing(Thing thing, const std::string& path) {
  switch (thing) {
    case Thing::FIFO:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case Thing::DIRECTORY:
      return ::mkdir(path.c_str(), 0700) == 0;
    case Thing::SOCKET: {
      Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (!fd.valid() || path.size() >= sizeof address.sun_path) return false;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    case Thing::DEVICE:  // the null device's numbers
      return ::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  }
  return false;
}

class NonRegularTarget : public ForceTest, public ::testing::WithParamInterface<Thing> {};

// Each command that writes a file, with --force, on a path where something
// other than a file stands: refused with the path named, nothing written
// anywhere (no lock or temporary file either), the thing left as it was.
TEST_P(NonRegularTarget, IsRefusedByEveryCommandThatWritesAFile) {
  const WalletRecord wallet = pattern_record();
  const TransactionFile tx{
      wallet.network, wallet.algorithm, wallet.address, wallet.public_key, std::string(128, 'b'), 5, 10, 1,
      "ab",           std::nullopt,     std::nullopt};
  struct Case {
    const char* name;
    std::vector<std::string> args;  // on the wallet w; the target is "t"
    std::string wallet;
    std::string message;
  } cases[] = {
      {"createwallet", {"createwallet", "--force"}, "t", "wallet file t is not a regular file"},
      {"restorewallet",
       {"restorewallet", "--force", "--recovery-phrase-file", "phrase"},
       "t",
       "wallet file t is not a regular file"},
      {"exportwatchonly", {"exportwatchonly", "t", "--force"}, "w", "watch-only file t is not a regular file"},
      {"preparetx",
       {"preparetx", std::string(128, 'b'), "5", "--out", "t", "--force"},
       "w",
       "transaction file t is not a regular file"},
      {"signtx", {"signtx", "tx", "--out", "t", "--yes", "--force"}, "w", "transaction file t is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "w", pattern_wallet_text(), 0600);
    write_file(dir / "phrase", phrase_of(9) + "\n", 0600);
    write_file(dir / "tx", format_transaction(tx), 0600);
    if (!make_thing(GetParam(), dir / "t")) GTEST_SKIP() << "cannot make it here: " << std::strerror(errno);
    struct stat before;
    ASSERT_EQ(::lstat((dir / "t").c_str(), &before), 0);
    const std::vector<std::string> names = list_dir(dir.path());

    const RunResult r = Wallet(dir, c.args, {}, c.wallet);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
    EXPECT_EQ(list_dir(dir.path()), names);
    struct stat after;
    ASSERT_EQ(::lstat((dir / "t").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    if (GetParam() == Thing::DIRECTORY) {
      EXPECT_EQ(list_dir(dir / "t"), std::vector<std::string>{});
    }
    EXPECT_EQ(read_file(dir / "w"), pattern_wallet_text());
  }
}

std::string thing_name(const ::testing::TestParamInfo<Thing>& param) {
  static const char* const names[] = {"Fifo", "Directory", "Socket", "CharacterDevice"};
  return names[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Things, NonRegularTarget,
                         ::testing::Values(Thing::FIFO, Thing::DIRECTORY, Thing::SOCKET, Thing::DEVICE), thing_name);

}  // namespace
}  // namespace talvorn::test_support
