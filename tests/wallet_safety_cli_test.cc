// The real wallet binary where a run must not mislead or leak: a send the
// node accepted but that could not be stored, the token kept off the command
// line, recovery from a nonce the chain does not expect.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

#include "app/talvorn_wallet.h"
#include "storage/wallet_store.h"
#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/fault_injection.h"
#include "support/process.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::read_file;
using test_support::run_wallet;
using test_support::RunResult;
using test_support::ScriptedNode;
using test_support::TempDir;
using test_support::write_file;
using ::testing::HasSubstr;

const std::string TO = std::string(128, 'e');

std::string read_file_if_any(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0 ? read_file(path) : "";
}

std::vector<std::string> with_port(const ScriptedNode& node, const std::string& wallet, std::vector<std::string> args) {
  std::vector<std::string> out{"--wallet", wallet, "--rpc-port", std::to_string(node.port())};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// The wallet under a file-size limit far below a wallet's size: every save
// fails, nothing else does.
RunResult run_wallet_that_cannot_save(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> sh_args{"-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\"", TALVORN_WALLET_BIN};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  return test_support::run_process({"/bin/sh", sh_args, {{"TALVORN_RPC_TOKEN", std::nullopt}}, cwd, ""});
}

// send of 5 at fee 1 signed by the fake liboqs, in a process that cannot save.
RunResult send_that_cannot_save(const ScriptedNode& node, const std::string& wallet, const std::string& cwd) {
  return run_wallet_that_cannot_save(
      with_port(node, wallet, {"--liboqs", test_support::fake_oqs_library(), "send", TO, "5", "--fee", "1"}), cwd);
}

TEST(AcceptedButUnsavedTest, PrintsTheReplyTellsWhereToGoOnAndExitsThree) {
  TempDir dir;
  const std::string wallet = dir / "w.wallet";
  (void)WalletStore(wallet).save(test_support::pattern_record(4));
  const std::string before = read_file(wallet);

  ScriptedNode node;
  node.reply("sign_hash=aa\n").reply("accepted txid=ab nonce=4 mempool=1\n");
  RunResult run = send_that_cannot_save(node, wallet, dir.path());
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.out, "accepted txid=ab nonce=4 mempool=1\n");
  EXPECT_THAT(run.err, ::testing::StartsWith("error: the node accepted the transaction with nonce 4, but the wallet "
                                             "file could not be updated (write "));
  EXPECT_THAT(run.err, ::testing::EndsWith("File too large); start the next send with --nonce 5\n"));
  EXPECT_EQ(read_file(wallet), before);

  // The advice works: the next send starts where it says and stores its successor.
  ScriptedNode next;
  next.reply("sign_hash=aa\n").reply("accepted txid=cd nonce=5 mempool=2\n");
  RunResult again = run_wallet(with_port(next, wallet, {"send", TO, "5", "--fee", "1", "--nonce", "5"}),
                               {{"TALVORN_LIBOQS", test_support::fake_oqs_library()}}, dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(next.received(0), HasSubstr(" 5 1 5\n"));
  EXPECT_EQ(WalletStore(wallet).load().next_nonce, 6);
}

TEST(AcceptedButUnsavedTest, AFailureBeforeAcceptanceIsStillAPlainFailure) {
  TempDir dir;
  const std::string wallet = dir / "w.wallet";
  (void)WalletStore(wallet).save(test_support::pattern_record(4));
  ScriptedNode node;
  node.reply("sign_hash=aa\n").reply("error: insufficient balance\n");
  RunResult run = send_that_cannot_save(node, wallet, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: error: insufficient balance\n");
}

// The signature liboqs made is checked under the wallet's public key before
// it goes out; a library that cannot check says so and sends.
TEST(SignThenVerifyTest, ASignatureThatDoesNotVerifyIsNeverSent) {
  TempDir dir;
  const std::string wallet = dir / "w.wallet";
  (void)WalletStore(wallet).save(test_support::pattern_record(4));
  const std::string before = read_file(wallet);
  struct Case {
    const char* name;
    std::string library;
    const char* mode;
    int status;
    std::string err;
    std::size_t lines_sent;
  } cases[] = {
      {"verifies", test_support::fake_oqs_library(), "ok", 0, "", 2},
      {"does not verify", test_support::fake_oqs_library(), "verify_fail", 1,
       "error: refusing to send a signature that does not verify under the wallet's public key\n", 1},
      {"cannot verify", test_support::fake_oqs_library("fake_oqs_no_verify"), "ok", 0,
       "warning: liboqs library " + test_support::fake_oqs_library("fake_oqs_no_verify") +
           " lacks OQS_SIG_verify: the signature was sent without being checked first\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(wallet, before, 0600);
    ScriptedNode node;
    node.reply("sign_hash=aa\n").reply("accepted txid=ab nonce=4 mempool=1\n");
    RunResult run = run_wallet(with_port(node, wallet, {"--liboqs", c.library, "send", TO, "5", "--fee", "1"}),
                               {{"FAKE_OQS_MODE", c.mode}}, dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(node.received_all().size(), c.lines_sent);
    if (c.status != 0) {
      EXPECT_EQ(read_file(wallet), before);
    }
  }
}

// A key that is not the wallet's (planted beside a sealed key, or copied
// from another wallet) signs nothing and is not sealed; the public commands
// still read the file.
TEST(ForeignKeyTest, NeverSignsNorGetsSealed) {
  TempDir dir;
  const std::string wallet = dir / "w.wallet";
  write_file(dir / "pw", "planted passphrase\n", 0600);
  (void)WalletStore(wallet).save(test_support::pattern_record(4));
  RunResult sealed = run_wallet({"--wallet", wallet, "--passphrase-file", "pw", "encryptwallet"}, {}, dir.path());
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  const std::string planted_key = std::string(9792, '7');
  std::string foreign = test_support::pattern_private_key();
  foreign[300] = foreign[300] == '0' ? '1' : '0';  // the secret part of another pair: tr stays, K differs
  foreign[200] = foreign[200] == '0' ? '1' : '0';  // tr: the hash of another public key
  std::string plain_foreign = test_support::pattern_wallet_text(4);
  plain_foreign.replace(plain_foreign.find(test_support::pattern_private_key()), foreign.size(), foreign);
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"a plain key appended to a sealed wallet", read_file(wallet) + "private_key=" + planted_key + "\n",
       "wrong passphrase or damaged wallet file"},
      {"the pattern key planted in a sealed wallet",
       read_file(wallet) + "private_key=" + test_support::pattern_private_key() + "\n",
       "wrong passphrase or damaged wallet file"},
      {"another pair's key in a plain wallet", plain_foreign,
       "the private key does not belong to this wallet's public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"send", "encryptwallet", "decryptwallet"}) {
      SCOPED_TRACE(command);
      write_file(wallet, c.text, 0600);
      ScriptedNode node;
      std::vector<std::string> args = {"--liboqs", test_support::fake_oqs_library(), "--passphrase-file", "pw",
                                       command};
      if (std::string(command) == "send") args.insert(args.end(), {TO, "5", "--fee", "1"});
      RunResult run = run_wallet(with_port(node, wallet, args), {}, dir.path());
      EXPECT_EQ(run.status, 1);
      const bool plain = c.text.find("kdf=") == std::string::npos;
      EXPECT_EQ(run.err,
                "error: " +
                    (plain && std::string(command) == "decryptwallet" ? "wallet is not sealed: " + wallet : c.message) +
                    "\n");
      EXPECT_EQ(node.received_all().size(), 0u);
      EXPECT_EQ(read_file(wallet), c.text);
    }
    ScriptedNode node;
    node.reply("balance=0\n");
    RunResult shown = run_wallet(with_port(node, wallet, {"show"}), {}, dir.path());
    EXPECT_EQ(shown.status, 0) << shown.err;
    RunResult balance = run_wallet(with_port(node, wallet, {"balance"}), {}, dir.path());
    EXPECT_EQ(balance.status, 0) << balance.err;
  }
}

TEST(NonceOptionTest, IsAtLeastOneAndDocumented) {
  TempDir dir;
  for (const char* bad : {"0", "-1"}) {
    SCOPED_TRACE(bad);
    RunResult run = run_wallet({"send", TO, "5", "--nonce", bad}, {}, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr("argument --nonce: " + std::string(bad) + " is out of range 1.."));
  }
  RunResult help = run_wallet({"send", "--help"}, {}, dir.path());
  EXPECT_THAT(help.out, HasSubstr("--nonce NONCE"));
  EXPECT_THAT(help.out, HasSubstr("behind or ahead of the chain"));
  RunResult top = run_wallet({"--help"}, {}, dir.path());
  EXPECT_THAT(top.out, HasSubstr("3 the node accepted a send but the wallet file could not be updated"));
}

TEST(TokenFileTest, TheFirstLineIsTheTokenAndRpcTokenAbbreviationsStillWork) {
  TempDir dir;
  write_file(dir / "token", "s3cret\r\nsecond line\n", 0600);
  ScriptedNode node;
  node.reply("ok\n").reply("ok\n");
  const std::string port = std::to_string(node.port());
  // An explicitly empty --rpc-token sets the variable aside.
  RunResult run = run_wallet({"--rpc-token=", "--token-file", dir / "token", "--rpc-port", port, "getinfo"},
                             {{"TALVORN_RPC_TOKEN", "from-env"}}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(node.received(0), "s3cret getinfo\n");
  // --rpc-t still means --rpc-token, and --tok the new option.
  RunResult abbreviated = run_wallet({"--rpc-t", "abc", "--rpc-port", port, "getinfo"}, {}, dir.path());
  EXPECT_EQ(abbreviated.status, 0) << abbreviated.err;
  EXPECT_EQ(node.received(1), "abc getinfo\n");
}

// A token from a file and one from the command line or the environment: the
// user could not tell which the node saw, so neither is chosen.
TEST(TokenFileTest, TogetherWithAnotherTokenIsAUsageError) {
  TempDir dir;
  write_file(dir / "token", "s3cret\n", 0600);
  ScriptedNode node;
  const std::string port = std::to_string(node.port());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    test_support::Env env;
  } cases[] = {
      {"option", {"--rpc-token", "abc", "--token-file", dir / "token", "--rpc-port", port, "getinfo"}, {}},
      {"variable", {"--token-file", dir / "token", "--rpc-port", port, "getinfo"}, {{"TALVORN_RPC_TOKEN", "abc"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = run_wallet(c.args, c.env, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("error: argument --token-file: not allowed with --rpc-token or TALVORN_RPC_TOKEN"));
  }
  EXPECT_EQ(node.connections(), 0u);
}

// A token file that is empty, a directory, or a FIFO nobody writes: an error
// at once, and the node hears nothing.
TEST(TokenFileTest, NothingUsableInTheFileIsAnErrorAndNothingIsSent) {
  TempDir dir;
  write_file(dir / "empty", "", 0600);
  ::mkdir((dir / "dir").c_str(), 0700);
  ::mkfifo((dir / "fifo").c_str(), 0600);
  ScriptedNode node;
  struct Case {
    const char* file;
    const char* says;
  } cases[] = {
      {"empty", "its first line holds no token"},
      {"dir", "it is not a regular file"},
      {"fifo", "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RunResult run = run_wallet({"--token-file", dir / c.file, "--rpc-port", std::to_string(node.port()), "getinfo"}, {},
                               dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: refusing token file " + dir / c.file + ": " + c.says + "\n");
  }
  EXPECT_EQ(node.connections(), 0u);
}

TEST(TokenFileTest, AFileOthersMayReadIsRefusedBeforeAnythingIsSent) {
  TempDir dir;
  ScriptedNode node;
  node.reply("ok\n");
  for (unsigned mode : {0640u, 0604u}) {
    SCOPED_TRACE(mode);
    write_file(dir / "token", "s3cret\n", mode);
    ASSERT_EQ(::chmod((dir / "token").c_str(), mode), 0);
    RunResult run =
        run_wallet({"--tok", dir / "token", "--rpc-port", std::to_string(node.port()), "getinfo"}, {}, dir.path());
    EXPECT_EQ(run.status, 1);
    char shown[8];
    std::snprintf(shown, sizeof shown, "%04o", mode);
    EXPECT_EQ(run.err,
              "error: refusing token file " + dir / "token" + ": group or others may read it (mode " + shown + ")\n");
  }
  EXPECT_EQ(node.connections(), 0u);
}

// Runs action in a child that may dump core again, so that the check sees
// what the action did: true when the child ends with core dumps off and not
// dumpable.
bool forbids_core_dumps(const std::function<void()>& action) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &unlimited);
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    action();
    rlimit now{};
    ::getrlimit(RLIMIT_CORE, &now);
    const bool forbidden = now.rlim_cur == 0 && now.rlim_max == 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
    ::_exit(forbidden ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Loading a wallet (and so reading its key) leaves the process without core
// dumps and not dumpable, so that a crash cannot write the key to disk.
TEST(CoreDumpTest, LoadingAWalletForbidsCoreDumps) {
  TempDir dir;
  WalletStore store(dir / "w.wallet");
  (void)store.save(test_support::pattern_record(1));
  EXPECT_TRUE(forbids_core_dumps([&] { store.load(); })) << "core dumps still possible after a load";
}

// Every command, not only those that read a key, turns core dumps off before
// it reads the token: a query's core would hold the token. Run in a child
// that can dump again, so that the check sees what the command did.
TEST(CoreDumpTest, EveryCommandForbidsCoreDumps) {
  TempDir dir;
  write_file(dir / "token", "s3cret\n", 0600);
  const int closed = test_support::closed_loopback_port();
  for (const char* command : {"getinfo", "fee", "show"}) {
    const bool forbidden = forbids_core_dumps([&] {
      std::FILE* null = std::fopen("/dev/null", "w");
      talvorn::main({"--wallet", dir / "absent.wallet", "--token-file", dir / "token", "--rpc-port",
                     std::to_string(closed), command},
                    null, null);
    });
    EXPECT_TRUE(forbidden) << "core dumps still possible after " << command;
  }
}

// A FIFO renamed over the wallet file after the check that a regular file
// is there and before the open (which the fault library holds back until the
// FIFO is in place): refused at once, not waited on until some writer comes.
TEST(WalletFileSwapTest, AFifoSwappedInBeforeTheOpenIsRefusedAtOnce) {
  TempDir dir;
  write_file(dir / "w", test_support::pattern_wallet_text(1));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string trace = dir / "trace";
  test_support::EnvChanges env = test_support::fault_env(trace, test_support::Fault{"open", 1, "delay"});
  env["FAULT_DELAY_MS"] = "3000";
  test_support::Process show({TALVORN_WALLET_BIN, {"--wallet", "w", "show"}, env, dir.path(), ""});
  // The wallet's first open is the wallet file's; the trace says when it is
  // being held back.
  for (int i = 0; i < 2000 && read_file_if_any(trace).find("fault open 1 delay") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(read_file_if_any(trace).find("open 1 w"), std::string::npos) << read_file_if_any(trace);
  ASSERT_EQ(::rename((dir / "fifo").c_str(), (dir / "w").c_str()), 0);
  test_support::ProcessResult r;
  try {
    r = show.wait(std::chrono::seconds(30));
  } catch (const std::runtime_error&) {
    FAIL() << "show waited on the FIFO";
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("refusing wallet file ")) << r.err;
  EXPECT_THAT(r.err, HasSubstr(": it is not a regular file\n")) << r.err;
}

}  // namespace
}  // namespace talvorn
