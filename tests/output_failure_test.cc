// A result that could not be written is a failure: standard output on a full
// device, closed, or a pipe whose reader has gone. A send that the node
// accepted is the exception: it has happened, and must not look as if it had
// not.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/wallet_store.h"
#include "support/built_programs.h"
#include "support/interop.h"
#include "support/process.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::ProcessResult;
using test_support::ScriptedNode;
using test_support::TempDir;
using ::testing::HasSubstr;

const std::string TO = std::string(128, 'e');

// How standard output is spoiled, as a shell redirection around the wallet.
struct Spoiled {
  const char* name;
  // sh -c script; "$0" "$@" is the wallet with its arguments. It prints the
  // wallet's status on standard error last, as "status=N".
  const char* script;
  const char* reason;
  // A reader that went away asked for no more: the end is quiet, status 141.
  bool reader_gone = false;
};

const Spoiled SPOILED[] = {
    {"full device", "\"$0\" \"$@\" >/dev/full; echo status=$? >&2", "No space left on device"},
    {"closed", "\"$0\" \"$@\" >&-; echo status=$? >&2", "Bad file descriptor"},
    // The reader is gone long before the node's slow reply comes.
    {"pipe without a reader", "{ \"$0\" \"$@\"; echo status=$? >&2; } | head -c0", "Broken pipe", true},
};

// Standard output is a pipe whose reader has surely ended before the wallet
// starts: bash waits for the process substitution that reads it.
const char* const READER_ENDED = "exec 3> >(exit 0); wait $!; \"$0\" \"$@\" >&3; echo status=$? >&2";

ProcessResult run_spoiled(const Spoiled& how, const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& prefix = "") {
  std::vector<std::string> sh_args{"-c", prefix + how.script, TALVORN_WALLET_BIN};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  return test_support::run_process(
      {"/bin/sh",
       sh_args,
       {{"TALVORN_RPC_TOKEN", std::nullopt}, {"TALVORN_LIBOQS", test_support::fake_oqs_library()}},
       cwd,
       ""});
}

// The reply comes after the pipe's reader has surely gone.
ScriptedNode& slow_reply(ScriptedNode& node, const std::string& line) {
  return node.reply_in_pieces({"", line}, std::chrono::milliseconds(300));
}

TEST(OutputFailureTest, AQueryWhoseResultCannotBeWrittenFails) {
  TempDir dir;
  test_support::write_file(dir / "w.wallet", test_support::pattern_wallet_text(1));
  for (const Spoiled& how : SPOILED) {
    SCOPED_TRACE(how.name);
    ScriptedNode node;
    slow_reply(node, "network=mainnet height=3\n");
    const ProcessResult r = run_spoiled(how, {"--rpc-port", std::to_string(node.port()), "getinfo"}, dir.path());
    EXPECT_EQ(r.err, how.reader_gone ? std::string("status=141\n")
                                     : std::string("error: write standard output: ") + how.reason + "\nstatus=1\n");
    // Nothing the wallet opened took the closed descriptor's place: the node
    // heard the request and no more.
    EXPECT_EQ(node.received(0), "getinfo\n");
    // show has no node to wait for, and a result longer than a stdio buffer.
    if (how.reader_gone) continue;
    const ProcessResult shown = run_spoiled(how, {"--wallet", "w.wallet", "show", "--pub"}, dir.path());
    EXPECT_EQ(shown.err, std::string("error: write standard output: ") + how.reason + "\nstatus=1\n");
  }
}

TEST(OutputFailureTest, HelpThatCannotBeWrittenFails) {
  TempDir dir;
  const ProcessResult r = run_spoiled(SPOILED[0], {"--help"}, dir.path());
  EXPECT_EQ(r.err, "error: write standard output: No space left on device\nstatus=1\n");
}

// As a command killed by SIGPIPE would end in a pipeline, but without the
// noise, whether the result is short or longer than the pipe holds.
TEST(OutputFailureTest, AReaderThatEndedEndsTheCommandQuietlyWithStatus141) {
  TempDir dir;
  test_support::write_file(dir / "w.wallet", test_support::pattern_wallet_text(1));
  const std::string bash = test_support::find_program("bash");
  ASSERT_FALSE(bash.empty());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--wallet", "w.wallet", "show"}, {"--wallet", "w.wallet", "show", "--pub"}}) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> bash_args{"-c", READER_ENDED, TALVORN_WALLET_BIN};
    bash_args.insert(bash_args.end(), args.begin(), args.end());
    const ProcessResult r = test_support::run_process({bash, bash_args, {}, dir.path(), ""});
    EXPECT_EQ(r.err, "status=141\n");
  }
}

// The transfer happened: the status stays what the stored (0) or unstored (3)
// nonce makes it, and standard error says that the node accepted it.
TEST(OutputFailureTest, AnAcceptedSendWhoseReplyCannotBeWrittenSaysSoAndKeepsItsStatus) {
  for (const Spoiled& how : SPOILED) {
    SCOPED_TRACE(how.name);
    TempDir dir;
    const std::string wallet = dir / "w.wallet";
    (void)WalletStore(wallet).save(test_support::pattern_record(4));
    const std::vector<std::string> args{"--wallet", wallet, "--rpc-port", "", "send", TO, "5", "--fee", "1"};
    const std::string warning = std::string(
                                    "warning: the node accepted the transaction (txid ab), but its reply could "
                                    "not be written to standard output (") +
                                how.reason + ")\n";
    {
      ScriptedNode node;
      node.reply("sign_hash=aa\n");
      slow_reply(node, "accepted txid=ab nonce=4 mempool=1\n");
      std::vector<std::string> with_port = args;
      with_port[3] = std::to_string(node.port());
      const ProcessResult r = run_spoiled(how, with_port, dir.path());
      EXPECT_EQ(r.err, warning + "status=0\n");
      EXPECT_EQ(WalletStore(wallet).load().next_nonce, 5);
    }
    // And when the next nonce could not be stored either (a file-size limit
    // far below a wallet's size).
    ScriptedNode node;
    node.reply("sign_hash=aa\n");
    slow_reply(node, "accepted txid=ab nonce=5 mempool=1\n");
    std::vector<std::string> with_port = args;
    with_port[3] = std::to_string(node.port());
    const ProcessResult r = run_spoiled(how, with_port, dir.path(), "trap '' XFSZ; ulimit -f 4; ");
    EXPECT_THAT(r.err, ::testing::StartsWith(warning + "error: the node accepted the transaction with nonce 5, but"));
    EXPECT_THAT(r.err, ::testing::EndsWith("start the next send with --nonce 6\nstatus=3\n"));
    EXPECT_EQ(WalletStore(wallet).load().next_nonce, 5);
  }
}

// A failure before acceptance stays a plain failure, whatever happens to
// standard output.
TEST(OutputFailureTest, ARefusedSendIsStillAPlainFailure) {
  TempDir dir;
  const std::string wallet = dir / "w.wallet";
  (void)WalletStore(wallet).save(test_support::pattern_record(4));
  ScriptedNode node;
  node.reply("sign_hash=aa\n").reply("error: insufficient balance\n");
  const ProcessResult r = run_spoiled(
      SPOILED[0], {"--wallet", wallet, "--rpc-port", std::to_string(node.port()), "send", TO, "5", "--fee", "1"},
      dir.path());
  EXPECT_EQ(r.err, "error: error: insufficient balance\nstatus=1\n");
}

}  // namespace
}  // namespace talvorn
