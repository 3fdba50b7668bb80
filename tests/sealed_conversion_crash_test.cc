// encryptwallet and decryptwallet cut short while they write: stopped by the
// file-size limit in the middle of writing the new file, and killed at each
// moment of writing it. Whatever strikes, the wallet
// file is the old form or the new one, with the same keys and nonce, and the
// next conversion cleans up and succeeds.

#include <gtest/gtest.h>
#include <signal.h>

#include "app/wallet_view.h"
#include "storage/wallet_format.h"
#include "support/cli_runner.h"
#include "support/fault_injection.h"
#include "support/interop.h"
#include "support/process.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::list_dir;
using test_support::pattern_record;
using test_support::pattern_wallet_text;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr int KILLED = 128 + SIGKILL;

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
    write_file(_wallet, _plain);
    ASSERT_EQ(Run({"encryptwallet"}).status, 0);
    _sealed = read_file(_wallet);
    _names_before = list_dir(_dir.path()).size();
  }
  std::vector<std::string> Args(const std::string& command) const {
    return {"--wallet", "w.wallet", "--passphrase-file", "pw", command};
  }
  test_support::ProcessResult Run(const std::vector<std::string>& command_args) {
    std::vector<std::string> args = Args(command_args.front());
    args.insert(args.end(), command_args.begin() + 1, command_args.end());
    return test_support::run_wallet(args, {}, _dir.path());
  }
  // The file is the old form or a whole new one of the same wallet.
  void ExpectOldOrNew(const std::string& old_text, bool new_is_sealed) {
    const std::string text = read_file(_wallet);
    EXPECT_EQ(test_support::file_mode(_wallet), 0600u);
    if (text == old_text) return;
    const WalletRecord record = parse_wallet(text);
    EXPECT_EQ(record.sealed.has_value(), new_is_sealed);
    EXPECT_EQ(public_view(record), public_view(pattern_record(3)) + (new_is_sealed ? " sealed=1" : ""));
    if (!new_is_sealed) {
      EXPECT_EQ(text, _plain);
    }
  }
  // The next conversion (one key derivation) works and removes what a
  // killed run left; a sealed result opens to the original key.
  void ExpectRecovery() {
    const bool sealed = parse_wallet(read_file(_wallet)).sealed.has_value();
    const test_support::ProcessResult next = Run({sealed ? "decryptwallet" : "encryptwallet"});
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
  std::size_t _names_before = 0;  // the wallet, the passphrase and the lock file
};

TEST_F(SealedConversionCrashTest, StoppedByTheFileSizeLimitPartWay) {
  const std::string prlimit = test_support::find_program("prlimit");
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
    const test_support::ProcessResult r = test_support::run_process({prlimit, args, {}, _dir.path(), ""});
    EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
    EXPECT_EQ(read_file(_wallet), c.before);
    // The new file had no name yet: nothing of it is left.
    EXPECT_EQ(test_support::list_dir(_dir.path()).size(), _names_before) << "a file was left behind";
    ExpectRecovery();
  }
}

// Killed at each moment of writing the new file (through the fault-injection
// library): a killed decryptwallet leaves no plain key beside the sealed
// wallet, and neither conversion leaves any file, except when killed in the
// instant between naming the complete new file and renaming it over the
// wallet, which the next writer removes.
TEST_F(SealedConversionCrashTest, KilledWhileWritingLeavesNoPlainKeyBehind) {
  struct Case {
    const char* command;
    std::string before;
    bool new_is_sealed;
  } cases[] = {{"encryptwallet", _plain, true}, {"decryptwallet", _sealed, false}};
  struct Moment {
    test_support::Fault fault;
    bool named;  // the new file has its temporary name at this moment
  } moments[] = {
      {{"fchmod", 1, "kill-after"}, false},  // created, empty
      {{"fsync", 1, "kill-before"}, false},  // written, not synced
      {{"fsync", 1, "kill-after"}, false},   // written and synced, before the read-back
      {{"link", 1, "kill-before"}, false},   // read back, about to be named
      {{"link", 1, "kill-after"}, true},     // named, not yet renamed
      {{"rename", 1, "kill-after"}, false},  // in place
  };
  const std::string secret_piece = test_support::pattern_private_key().substr(256, 64);
  for (const Case& c : cases) {
    for (const Moment& moment : moments) {
      SCOPED_TRACE(std::string(c.command) + " killed at " + moment.fault.describe());
      write_file(_wallet, c.before);
      const std::string trace = _dir / "trace";
      const test_support::ProcessResult r =
          test_support::run_wallet(Args(c.command), test_support::fault_env(trace, moment.fault), _dir.path());
      ::unlink(trace.c_str());
      EXPECT_EQ(r.status, KILLED) << r.err;
      ExpectOldOrNew(c.before, c.new_is_sealed);
      const auto expect_key_only_in_wallet = [&] {
        for (const std::string& name : list_dir(_dir.path())) {
          if (name == "w.wallet") continue;
          EXPECT_EQ(read_file(_dir / name).find(secret_piece), std::string::npos) << name << " holds the plain key";
        }
      };
      if (!moment.named) expect_key_only_in_wallet();
      EXPECT_EQ(has_temp_file(_dir.path()), moment.named);
      EXPECT_EQ(list_dir(_dir.path()).size(), _names_before + (moment.named ? 1 : 0));
      ExpectRecovery();
      expect_key_only_in_wallet();
    }
  }
}

}  // namespace
}  // namespace talvorn
