// encryptwallet and decryptwallet cut short while they write: stopped by the
// file-size limit in the middle of writing the new file, and killed at the
// moments when their temporary file is on disk. Whatever strikes, the wallet
// file is the old form or the new one, with the same keys and nonce, and the
// next conversion cleans up and succeeds.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>

#include "storage/wallet_format.h"
#include "support/cli_runner.h"
#include "support/interop.h"
#include "support/process.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using testing::list_dir;
using testing::pattern_record;
using testing::pattern_wallet_text;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr int KILLED = 128 + SIGKILL;

// Whether the child has ended, without reaping it (Process does that).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool has_temp_file(const std::string& dir) {
  for (const std::string& name : list_dir(dir)) {
    if (name.starts_with(".w.wallet.tmp-")) return true;
  }
  return false;
}

class SealedConversionCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(_dir / "pw", "crash passphrase\n");
    // Sealed in process at the lowest cost, so each decryptwallet opens it
    // without a 192 MiB key derivation.
    _sealed = testing::cheaply_sealed_wallet_text(_plain, "crash passphrase");
    write_file(_wallet, _sealed);
  }
  std::vector<std::string> Args(const std::string& command) const {
    return {"--wallet", "w.wallet", "--passphrase-file", "pw", command};
  }
  testing::ProcessResult Run(const std::vector<std::string>& command_args) {
    std::vector<std::string> args = Args(command_args.front());
    args.insert(args.end(), command_args.begin() + 1, command_args.end());
    return testing::run_wallet(args, {}, _dir.path());
  }
  // The file is the old form or a whole new one of the same wallet.
  void ExpectOldOrNew(const std::string& old_text, bool new_is_sealed) {
    const std::string text = read_file(_wallet);
    EXPECT_EQ(testing::file_mode(_wallet), 0600u);
    if (text == old_text) return;
    const WalletRecord record = parse_wallet(text);
    EXPECT_EQ(record.sealed.has_value(), new_is_sealed);
    EXPECT_EQ(record.public_view(), pattern_record(3).public_view() + (new_is_sealed ? " sealed=1" : ""));
    if (!new_is_sealed) {
      EXPECT_EQ(text, _plain);
    }
  }
  // The next conversion (one key derivation) works and removes what a
  // killed run left; a sealed result opens to the original key.
  void ExpectRecovery() {
    const bool sealed = parse_wallet(read_file(_wallet)).sealed.has_value();
    const testing::ProcessResult next = Run({sealed ? "decryptwallet" : "encryptwallet"});
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(has_temp_file(_dir.path()));
    if (sealed) {
      EXPECT_EQ(read_file(_wallet), _plain);
    }
  }

  TempDir _dir;
  const std::string _wallet = _dir / "w.wallet";
  const std::string _plain = pattern_wallet_text(3);
  std::string _sealed;
};

TEST_F(SealedConversionCrashTest, StoppedByTheFileSizeLimitPartWay) {
  const std::string prlimit = testing::find_program("prlimit");
  ASSERT_FALSE(prlimit.empty());
  struct Case {
    const char* command;
    std::string before;
    bool new_is_sealed;
  } cases[] = {{"encryptwallet", _plain, true}, {"decryptwallet", _sealed, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    write_file(_wallet, c.before);
    // Files stop growing at 4 KiB, a third of either form: the kernel ends
    // the process with SIGXFSZ in the middle of writing the new file.
    std::vector<std::string> args{"--fsize=4096", "--", TALVORN_WALLET_BIN};
    for (const std::string& arg : Args(c.command)) args.push_back(arg);
    const testing::ProcessResult r = testing::run_process({prlimit, args, {}, _dir.path(), ""});
    EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
    EXPECT_EQ(read_file(_wallet), c.before);
    EXPECT_TRUE(has_temp_file(_dir.path())) << "the limit did not strike while the new file was written";
    ExpectRecovery();
  }
}

TEST_F(SealedConversionCrashTest, KilledWhileTheNewFileIsOnDisk) {
  struct Case {
    const char* command;
    std::string before;
    bool new_is_sealed;
  } cases[] = {{"encryptwallet", _plain, true}, {"decryptwallet", _sealed, false}};
  // Killed as soon as the temporary file is seen, and a little later: between
  // its creation and the rename, and around the rename.
  const std::chrono::microseconds delays[] = {std::chrono::microseconds(0), std::chrono::microseconds(300),
                                              std::chrono::microseconds(1500)};
  int killed = 0;
  for (const Case& c : cases) {
    for (const auto delay : delays) {
      SCOPED_TRACE(std::string(c.command) + " killed " + std::to_string(delay.count()) +
                   " us after the temporary file");
      write_file(_wallet, c.before);
      testing::Process child({TALVORN_WALLET_BIN, Args(c.command), {}, _dir.path(), ""});
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // Polled often: the file lives for a millisecond or so.
      while (!has_temp_file(_dir.path()) && !has_ended(child.pid()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      std::this_thread::sleep_for(delay);
      child.send_signal(SIGKILL);
      const testing::ProcessResult r = child.wait(std::chrono::seconds(60));
      if (r.status == KILLED) ++killed;
      EXPECT_TRUE(r.status == KILLED || r.status == 0) << r.err;
      ExpectOldOrNew(c.before, c.new_is_sealed);
      ExpectRecovery();
    }
  }
  // Timing decides where each kill lands; at least some must have landed
  // before the run finished, or this test showed nothing.
  EXPECT_GT(killed, 0);
  std::printf("[ kills    ] %d of %zu conversions killed while writing\n", killed,
              std::size(cases) * std::size(delays));
}

}  // namespace
}  // namespace talvorn
