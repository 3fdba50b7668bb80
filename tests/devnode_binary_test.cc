// The talvorn-devnode binary as a script or a user runs it: the port on the
// first line, loopback only, signals, the state file across restarts, and the
// environment's token. Signed transfers are in devnode_e2e_test.cc.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "common/constants.h"
#include "devnode/ledger.h"
#include "devnode/state_format.h"
#include "rpc/socket.h"
#include "storage/path.h"
#include "support/built_programs.h"
#include "support/devnode_client.h"
#include "support/devnode_keys.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace talvorn::test_support {
namespace {

// Starts the node as a child process and judges it from outside, by exit status, the text on both
// output streams, replies over TCP and the bytes of the state file. A DevnodeProcess is a node
// that keeps running: tests talk to its port() through rpc_call, and stop() hands back the status
// and output. run_node is for command lines on which the program must end by itself. The state
// tests share one path per fixture and end one node before they start the next on it, except where
// a second node is meant to be refused.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The node must not pick up the token or liboqs of whoever runs the tests.
const EnvChanges CLEAN_ENV = {{"TALVORN_RPC_TOKEN", std::nullopt}, {"TALVORN_LIBOQS", std::nullopt}};

class DevnodeBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can pass DEVNODE_BIN on
    // without checking it for null.
    if (DEVNODE_BIN == nullptr) GTEST_SKIP() << NO_DEVNODE;
  }
};

// Only for runs that end without a signal, such as help, a usage error or a failed start; a node
// that listens belongs in a DevnodeProcess.
ProcessResult run_node(std::vector<std::string> args, EnvChanges env = CLEAN_ENV) {
  return run_process({DEVNODE_BIN, std::move(args), std::move(env), "", ""});
}

TEST_F(DevnodeBinary, PrintsItsPortAndStopsCleanlyOnEitherSignal) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    DevnodeProcess node(DEVNODE_BIN, {}, CLEAN_ENV);
    EXPECT_GT(node.port(), 0);
    // This request also puts a line in the log, which the check of the error stream below looks
    // for.
    EXPECT_TRUE(starts_with(rpc_call(node.port(), "getinfo"), "network=mainnet height=0 "));
    const ProcessResult end = node.stop(signo);
    EXPECT_EQ(end.status, 0) << end.err;
    // The whole text is compared, so one more line on standard output would fail here. A script
    // can read the port and ignore the rest.
    EXPECT_EQ(end.out, std::to_string(node.port()) + "\n") << "the port is all that goes to standard output";
    EXPECT_TRUE(contains(end.err, "devnode: getinfo ok\n")) << end.err;
    EXPECT_TRUE(contains(end.err, "devnode: stopping on signal " + std::to_string(signo))) << end.err;
  }
}

TEST_F(DevnodeBinary, QuietLogsNothingPerRequest) {
  DevnodeProcess node(DEVNODE_BIN, {"--quiet"}, CLEAN_ENV);
  // The request has to come before the stop: an empty log from a node that served nothing would
  // prove little.
  EXPECT_TRUE(starts_with(rpc_call(node.port(), "getinfo"), "network=mainnet "));
  const ProcessResult end = node.stop();
  EXPECT_EQ(end.status, 0);
  // The stop message that the node logs without --quiet is gone too, not just the request lines.
  EXPECT_EQ(end.err, "");
}

TEST_F(DevnodeBinary, RefusesEveryHostButLoopback) {
  for (const char* host : {"0.0.0.0", "::", "192.168.1.10", "127.0.0.2", "example.com", ""}) {
    SCOPED_TRACE(host);
    const ProcessResult r = run_node({"--host", host, "--port", "0"});
    // Status 2 marks a bad command line; a valid one that cannot start the node gives 1 in the
    // tests below.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "talvorn-devnode: error: argument --host: invalid choice: '")) << r.err;
  }
}

// The wallet's parser: the same help, version and usage-error layout.
TEST_F(DevnodeBinary, HelpVersionAndUsageErrorsAsTheWalletShowsThem) {
  const ProcessResult help = run_node({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(starts_with(help.out, "usage: talvorn-devnode [-h] [--version] [--host HOST]")) << help.out;
  EXPECT_TRUE(contains(help.out, "\noptions:\n  -h, --help            show this help message and exit\n")) << help.out;
  EXPECT_EQ(help.err, "");

  // A shortened long option is accepted as long as it fits one option only.
  const ProcessResult version = run_node({"--vers"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("talvorn-devnode ") + TALVORN_PROJECT_VERSION + "\n");

  const ProcessResult extra = run_node({"--port", "0", "extra"});
  EXPECT_EQ(extra.status, 2);
  EXPECT_EQ(extra.out, "");
  EXPECT_TRUE(starts_with(extra.err, "usage: talvorn-devnode [-h] [--version]")) << extra.err;
  // The bracket and line break before the program's name pin the layout: the error follows
  // directly on the end of the usage text.
  EXPECT_TRUE(contains(extra.err, "]\ntalvorn-devnode: error: unrecognized arguments: extra\n")) << extra.err;
}

TEST_F(DevnodeBinary, PortInUseIsAStartupError) {
  // Stays in scope to the end of the test, so its port is still taken when the second node tries
  // it.
  DevnodeProcess first(DEVNODE_BIN, {}, CLEAN_ENV);
  const ProcessResult second = run_node({"--port", std::to_string(first.port())});
  EXPECT_EQ(second.status, 1);
  // Compared whole: a startup error is this one line, with no usage text around it.
  EXPECT_EQ(second.err,
            "error: listen on 127.0.0.1 port " + std::to_string(first.port()) + ": Address already in use\n");
}

TEST_F(DevnodeBinary, TokenFromTheEnvironment) {
  EnvChanges env = CLEAN_ENV;
  // Replaces the entry that removes the variable, in a copy, so the other tests still run without
  // a token.
  env["TALVORN_RPC_TOKEN"] = "envtok";
  DevnodeProcess node(DEVNODE_BIN, {}, env);
  EXPECT_EQ(rpc_call(node.port(), "getinfo"), "error: unauthorized");
  // The token travels as the first word of the request line.
  EXPECT_TRUE(starts_with(rpc_call(node.port(), "envtok getinfo"), "network=mainnet "));
  EXPECT_EQ(node.stop().status, 0);
}

// A client that sends nothing is dropped by default well before the wallet,
// waiting on a node with DEFAULT_RPC_TIMEOUT, would give up.
TEST_F(DevnodeBinary, SilentClientIsDroppedWellWithinTheWalletTimeOut) {
  DevnodeProcess node(DEVNODE_BIN, {}, CLEAN_ENV);
  const Fd silent = connect_tcp("127.0.0.1", node.port(), 10);
  // Read after the connection is made, so the measured time can come out a little shorter than the
  // node's own deadline. The lower bound of 1.5 s leaves room for that.
  const auto connected = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_end(silent.get(), 30), "");
  const double dropped_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - connected).count();
  EXPECT_GT(dropped_after, 1.5) << "the default deadline is 2 s";
  EXPECT_LT(dropped_after, DEFAULT_RPC_TIMEOUT - 2) << "a generous bound: the drop is due at 2 s";
  const ProcessResult end = node.stop();
  // No command word ever arrived, so the log has a fixed word in its place.
  EXPECT_TRUE(contains(end.err, "devnode: (idle) dropped\n")) << end.err;
}

class DevnodeBinaryState : public DevnodeBinary {
 protected:
  // Must stay above the path, which is built from it: members are initialized in the order of
  // their declaration.
  TempDir dir;
  // Neither directory exists at first, so the first node started on this path has to create them.
  const std::string state = dir / "fresh/dir/chain.state";
  const std::string miner = fake_key(1).address;
};

TEST_F(DevnodeBinaryState, ChainSurvivesARestart) {
  std::string tip;
  {
    DevnodeProcess node(DEVNODE_BIN, {"--state", state, "--reward", "700"}, CLEAN_ENV);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(starts_with(rpc_call(node.port(), "mine " + miner), "mined "));
    const std::string info = rpc_call(node.port(), "getinfo");
    // Four characters of "tip=" and the 64 hex digits of the hash, 68 in all.
    tip = info.substr(info.find("tip="), 68);
    // The node must have ended before the file is examined and before another one opens it.
    ASSERT_EQ(node.stop().status, 0);
  }
  EXPECT_EQ(file_mode(state), 0600u);
  // A different reward applies to new blocks only.
  DevnodeProcess node(DEVNODE_BIN, {"--state", state, "--reward", "5"}, CLEAN_ENV);
  EXPECT_TRUE(starts_with(rpc_call(node.port(), "getinfo"), "network=mainnet height=3 " + tip + " "));
  // Three blocks at 700 make 2100. Had the restarted node applied its own reward to the old
  // blocks, this would be 15.
  EXPECT_EQ(rpc_call(node.port(), "getbalance " + miner), "address=" + miner + " balance=2100 pending=0 next_nonce=1");
  EXPECT_TRUE(starts_with(rpc_call(node.port(), "mine " + miner), "mined height=4 "));
  // The fourth block is the first at the new reward: 2100 + 5 = 2105.
  EXPECT_EQ(rpc_call(node.port(), "getbalance " + miner), "address=" + miner + " balance=2105 pending=0 next_nonce=1");
}

TEST_F(DevnodeBinaryState, DamagedStateStopsTheStartAndIsKept) {
  {
    DevnodeProcess node(DEVNODE_BIN, {"--state", state}, CLEAN_ENV);
    ASSERT_TRUE(starts_with(rpc_call(node.port(), "mine " + miner), "mined "));
    // A second block, so that the record damaged below is not the last one.
    ASSERT_TRUE(starts_with(rpc_call(node.port(), "mine " + miner), "mined "));
    ASSERT_EQ(node.stop().status, 0);
  }
  // The first block's record: damage before the last record is never
  // taken for a torn end.
  std::string text = read_file(state);
  text[text.find(" 50000 ") + 1] = '6';
  write_file(state, text);
  const ProcessResult r = run_node({"--state", state, "--port", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "") << "no port: the node never listened";
  EXPECT_EQ(r.err, "error: state file " + state + " is corrupt: line 2: checksum mismatch: the line is damaged\n");
  // A refused start may not repair, cut or rewrite the file: it is still there byte for byte for
  // whoever has to rescue it.
  EXPECT_EQ(read_file(state), text);
}

TEST_F(DevnodeBinaryState, SecondNodeOnTheSameStateFileDoesNotStart) {
  DevnodeProcess first(DEVNODE_BIN, {"--state", state}, CLEAN_ENV);
  ASSERT_TRUE(starts_with(rpc_call(first.port(), "mine " + miner), "mined height=1 "));
  // Port 0 rules out a clash over the port, which leaves the state file as the only thing the two
  // nodes share.
  const ProcessResult second = run_node({"--state", state, "--port", "0"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "") << "no port: the second node never listened";
  EXPECT_EQ(second.err, "error: state file " + state + " is in use by another node\n");
  // The refused start must not have disturbed the owner: it still saves and answers.
  EXPECT_TRUE(starts_with(rpc_call(first.port(), "mine " + miner), "mined height=2 "));
  ASSERT_EQ(first.stop().status, 0);
  // The claim on the file ends with the node that held it, so the next one starts without any
  // cleaning up.
  DevnodeProcess next(DEVNODE_BIN, {"--state", state}, CLEAN_ENV);
  EXPECT_TRUE(starts_with(rpc_call(next.port(), "getinfo"), "network=mainnet height=2 "));
}

// What a node killed in the middle of a save leaves beside the state file
// goes at the next start.
TEST_F(DevnodeBinaryState, StartRemovesTemporaryFilesThatKilledNodesLeft) {
  {
    DevnodeProcess node(DEVNODE_BIN, {"--state", state}, CLEAN_ENV);
    ASSERT_TRUE(starts_with(rpc_call(node.port(), "mine " + miner), "mined "));
    ASSERT_EQ(node.stop().status, 0);
  }
  const std::string parent = dir / "fresh/dir";
  // The state file's name with a dot before it, then ".tmp-" and 16 hex digits: this form is
  // removed at the start.
  write_file(parent + "/.chain.state.tmp-0123456789abcdef", "talvorn-devnode-state 1\n");
  // Same beginning, but the rest is not 16 hex digits, so the node must leave it alone.
  write_file(parent + "/.chain.state.tmp-not-ours", "kept");
  DevnodeProcess node(DEVNODE_BIN, {"--state", state}, CLEAN_ENV);
  EXPECT_TRUE(starts_with(rpc_call(node.port(), "getinfo"), "network=mainnet height=1 "));
  // Listed while the node runs, which is why its lock file is there.
  EXPECT_EQ(list_dir(parent),
            (std::vector<std::string>{".chain.state.lock", ".chain.state.tmp-not-ours", "chain.state"}));
}

// Mines until the node is killed (SIGKILL) at some moment of a mine: the
// restarted node holds every block it answered for, and at most the one
// it had saved but not yet answered.
TEST_F(DevnodeBinaryState, AKilledNodeRestartsWhereItWas) {
  // The rounds share one state file, so each starts from the chain that the previous kill and
  // restart left.
  for (const int delay_ms : {0, 3, 11, 29}) {
    SCOPED_TRACE(delay_ms);
    int answered = 0;
    {
      DevnodeProcess node(DEVNODE_BIN, {"--state", state, "--quiet"}, CLEAN_ENV);
      const std::string info = rpc_call(node.port(), "getinfo");
      // Skips the seven characters of "height="; stoi stops at the space after the number.
      const int before = std::stoi(info.substr(info.find("height=") + 7));
      std::atomic<bool> stop{false};
      std::atomic<int> mined{0};
      // Counts a block only once its reply has arrived. The exception from a broken connection has
      // to be caught inside the thread, since one that leaves a thread function ends the whole
      // test program.
      std::thread miner_thread([&] {
        try {
          while (!stop && starts_with(rpc_call(node.port(), "mine " + miner, 2.0), "mined ")) ++mined;
        } catch (const std::exception&) {  // the node is gone
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      // SIGKILL cannot be caught, so no shutdown code gets to finish a save.
      node.stop(SIGKILL);
      stop = true;
      miner_thread.join();
      // Read after the join, when the count can no longer change.
      answered = before + mined;
    }
    DevnodeProcess node(DEVNODE_BIN, {"--state", state, "--quiet"}, CLEAN_ENV);
    const std::string info = rpc_call(node.port(), "getinfo");
    const int height = std::stoi(info.substr(info.find("height=") + 7));
    EXPECT_GE(height, answered);
    // One client sends one request at a time, so at most one block can be saved and unanswered.
    // With 5 answered, the height is 5 or 6.
    EXPECT_LE(height, answered + 1);
    // Mining on shows that the chain can be extended after the kill, not just read.
    EXPECT_TRUE(starts_with(rpc_call(node.port(), "mine " + miner), "mined height=" + std::to_string(height + 1)));
    ASSERT_EQ(node.stop().status, 0);
  }
}

// What a kill in the middle of an append can leave: part of a record, or
// a record's space never written (zeros). The restarted node ignores it,
// cuts it off, and its next record follows the last whole one.
TEST_F(DevnodeBinaryState, ATornEndIsIgnoredAndCutOff) {
  {
    DevnodeProcess node(DEVNODE_BIN, {"--state", state}, CLEAN_ENV);
    ASSERT_TRUE(starts_with(rpc_call(node.port(), "mine " + miner), "mined height=1 "));
    ASSERT_EQ(node.stop().status, 0);
  }
  const std::string whole = read_file(state);
  // Starting the search at size - 2 skips the file's final line break and finds the one that ends
  // the line before, so this is the last record with its own line break.
  const std::string last_record = whole.substr(whole.rfind('\n', whole.size() - 2) + 1);
  // A short piece, a record that lacks only its line break, a run of zeros, and a piece that does
  // end in a line break. The second shows that complete text without the break is still torn, the
  // last that a break alone does not make a record whole.
  const std::string tails[] = {last_record.substr(0, 40), last_record.substr(0, last_record.size() - 1),
                               std::string(300, '\0'), last_record.substr(0, 70) + "\n"};
  for (const std::string& tail : tails) {
    SCOPED_TRACE(tail.size());
    write_file(state, whole + tail);
    {
      DevnodeProcess node(DEVNODE_BIN, {"--state", state}, CLEAN_ENV);
      EXPECT_TRUE(starts_with(rpc_call(node.port(), "getinfo"), "network=mainnet height=1 "));
      // Checked before anything is mined, so the cut is made at the start and does not wait for
      // the next record.
      EXPECT_EQ(read_file(state), whole) << "cut back to the last whole record";
      EXPECT_TRUE(starts_with(rpc_call(node.port(), "mine " + miner), "mined height=2 "));
      ASSERT_EQ(node.stop().status, 0);
    }
    // A second start reads the record that was appended after the cut; leftover bytes between the
    // two would show up here.
    DevnodeProcess node(DEVNODE_BIN, {"--state", state}, CLEAN_ENV);
    EXPECT_TRUE(starts_with(rpc_call(node.port(), "getinfo"), "network=mainnet height=2 "));
    ASSERT_EQ(node.stop().status, 0);
  }
}

// A file that an earlier node wrote whole at every change loads as it was
// and is written once as a log, which the next start reads.
TEST_F(DevnodeBinaryState, AFileOfTheEarlierFormatLoadsAndBecomesALog) {
  // Minimum fee 10 and reward 50000, the reward that the node started below also uses.
  devnode::Ledger ledger(devnode::Policy{10, 50000});
  ledger.mine(miner);
  ledger.mine(miner);
  // Here the test writes the file before any node has run, so it must create the directories
  // itself.
  make_dirs(dir / "fresh/dir");
  const std::string old_text = devnode::format_state(ledger.blocks(), ledger.mempool());
  ASSERT_TRUE(starts_with(old_text, "talvorn-devnode-state 1\n"));
  write_file(state, old_text);
  {
    DevnodeProcess node(DEVNODE_BIN, {"--state", state}, CLEAN_ENV);
    // Index 1 is the block at height 2. The tip must equal the hash computed in this process, so
    // loading changed nothing in the blocks.
    EXPECT_TRUE(
        starts_with(rpc_call(node.port(), "getinfo"), "network=mainnet height=2 tip=" + ledger.blocks()[1].hash));
    // No block has been mined by this node yet: loading alone brings the new format.
    EXPECT_TRUE(starts_with(read_file(state), "talvorn-devnode-state 2\n"));
    EXPECT_TRUE(starts_with(rpc_call(node.port(), "mine " + miner), "mined height=3 "));
    ASSERT_EQ(node.stop().status, 0);
  }
  EXPECT_EQ(file_mode(state), 0600u);
  DevnodeProcess node(DEVNODE_BIN, {"--state", state}, CLEAN_ENV);
  // Two blocks from the old file and one appended to the log, 3 * 50000 = 150000.
  EXPECT_EQ(rpc_call(node.port(), "getbalance " + miner),
            "address=" + miner + " balance=150000 pending=0 next_nonce=1");
}

TEST_F(DevnodeBinaryState, UnwritableStateIsAStartupError) {
  // An ordinary file stands where the state file's directory should be, so creating that directory
  // must fail.
  write_file(dir / "plain", "not a directory");
  const ProcessResult r = run_node({"--state", dir / "plain/chain.state", "--port", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: create directory " + (dir / "plain") + ": Not a directory\n");
}

}  // namespace
}  // namespace talvorn::test_support
