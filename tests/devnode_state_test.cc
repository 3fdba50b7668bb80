// The state file: its text form, and its life on disk across restarts.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/errors.h"
#include "devnode/hashing.h"
#include "devnode/state_file.h"
#include "devnode/state_format.h"
#include "devnode/state_lock.h"
#include "devnode/state_log.h"
#include "devnode/state_log_format.h"
#include "support/temp_dir.h"

namespace talvorn::devnode {
namespace {

using test_support::TempDir;

// Takes one small chain through the stored forms and back: the whole-file text with a single
// checksum at its end, and the log in which each record carries its own. The format tests work on
// strings; the file and log tests write to a temporary directory, load the result and compare it
// with the ledger it came from. Damage cases edit good text and renew the checksum where a later
// check is to be reached. The lock tests cover who may use a state file and what a claim clears
// away beside it.
const std::string A(128, 'a');
const std::string B(128, 'b');

// The txid is one digit repeated 64 times, so the nonce must stay within 0 to 9. The sender is not
// part of it: A's and B's transfers with nonce 1 share a txid. The fee is fixed at 10.
Transfer transfer(const std::string& from, const std::string& to, std::int64_t amount, std::int64_t nonce) {
  return {std::string(64, static_cast<char>('0' + nonce)), from, to, amount, 10, nonce};
}

// Two blocks, the second with a transfer, and one transfer waiting.
Ledger sample_ledger() {
  // A ends with 1000 - 310 = 690 confirmed and 210 of it tied up by the waiting transfer; the
  // tests below check these numbers.
  Ledger ledger(Policy{10, 1000});
  ledger.mine(A);
  ledger.admit(transfer(A, B, 300, 1));
  ledger.mine(B);
  ledger.admit(transfer(A, B, 200, 2));
  return ledger;
}

// Gives an edited body the checksum it needs, so that the parser's other
// checks are what the case reaches.
std::string sealed(const std::string& body) { return body + "sha3-256 " + sha3_256_hex(body) + "\n"; }

// Searches from the end, so the cut falls at the closing checksum line.
std::string body_of(const std::string& text) { return text.substr(0, text.rfind("sha3-256 ")); }

// Changes the first match only; the spaces around a number keep it from matching inside a hash. A
// failed ASSERT leaves just this helper, so the caller goes on with the text unchanged and the
// failure recorded.
void replace_once(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

TEST(DevnodeStateFormat, RoundTrip) {
  const Ledger ledger = sample_ledger();
  const std::string text = format_state(ledger.blocks(), ledger.mempool());
  const ChainState state = parse_state(text);
  EXPECT_EQ(state.blocks, ledger.blocks());
  EXPECT_EQ(state.mempool, ledger.mempool());

  const ChainState empty = parse_state(format_state({}, {}));
  EXPECT_TRUE(empty.blocks.empty());
  EXPECT_TRUE(empty.mempool.empty());
}

TEST(DevnodeStateFormat, LayoutIsLineByLine) {
  const Ledger ledger = sample_ledger();
  const std::string& h1 = ledger.blocks()[0].hash;
  const std::string& h2 = ledger.blocks()[1].hash;
  std::string body;
  // A block line ends with its reward and the number of tx lines that follow it; the mempool line
  // carries such a count too. A tx line ends with amount, fee and nonce. The first block has no
  // predecessor and names 64 zeros instead.
  for (const std::string& line : std::vector<std::string>{
           "talvorn-devnode-state 1",
           "block 1 " + h1 + " " + std::string(64, '0') + " " + A + " 1000 0",
           "block 2 " + h2 + " " + h1 + " " + B + " 1000 1",
           "tx " + std::string(64, '1') + " " + A + " " + B + " 300 10 1",
           "mempool 1",
           "tx " + std::string(64, '2') + " " + A + " " + B + " 200 10 2",
       }) {
    body += line + "\n";
  }
  EXPECT_EQ(format_state(ledger.blocks(), ledger.mempool()), sealed(body));
}

TEST(DevnodeStateFormat, DamageIsReportedWithItsLine) {
  const Ledger ledger = sample_ledger();
  const std::string good = format_state(ledger.blocks(), ledger.mempool());
  const std::string body = body_of(good);
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  std::vector<Case> cases = {
      {"empty", "", "the file is empty"},
      {"cut mid-line", good.substr(0, good.size() - 5), "the file does not end with a line break (truncated?)"},
      {"checksum line missing", body, "the last line is not the checksum (truncated?)"},
      {"one byte changed", good, "checksum mismatch: the file is damaged"},
      {"other version", body, "line 1: unknown state version 2"},
      {"other header", "talvorn-wallet 1\n", "line 1: expected a 'talvorn-devnode-state' line"},
      {"block field missing", body, "line 2: a 'block' line has 6 fields, this one 5"},
      {"miner in upper case", body, "line 2: miner is not 128 lower-case hex digits"},
      {"amount with leading zero", body, "line 4: amount is not a decimal integer"},
      {"amount zero", body, "line 4: amount is below 1"},
      {"more transfers announced", body, "line 5: expected a 'tx' line"},
      {"mempool line missing", body.substr(0, body.find("mempool")),
       "line 4: expected a 'mempool' line, found the end of the file"},
      {"line after the mempool", body + "block 3\n", "line 7: unexpected line after the mempool"},
      {"blank line", body + "\n", "line 7: unexpected line after the mempool"},
  };
  // This case keeps the old checksum on purpose; the edits from index 4 on are sealed afterwards.
  replace_once(cases[3].text, " 300 ", " 301 ");
  replace_once(cases[4].text, "talvorn-devnode-state 1", "talvorn-devnode-state 2");
  replace_once(cases[6].text, " 1000 0\n", " 1000\n");
  replace_once(cases[7].text, " " + A + " 1000 0", " " + std::string(128, 'A') + " 1000 0");
  replace_once(cases[8].text, " 300 ", " 0300 ");
  replace_once(cases[9].text, " 300 ", " 0 ");
  replace_once(cases[10].text, " 1000 1\n", " 1000 2\n");
  for (std::size_t i = 4; i < cases.size(); ++i) cases[i].text = sealed(cases[i].text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_state(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const StateFormatError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

class DevnodeStateFile : public ::testing::Test {
 protected:
  // Must be declared before path, whose initializer uses it.
  TempDir dir;
  // The two directories in between do not exist at first: a load copes with that, while a test
  // that writes calls prepare_state_dir beforehand.
  const std::string path = dir / "nested/deeper/chain.state";
  const Policy policy{10, 1000};
};

TEST_F(DevnodeStateFile, MissingFileIsANewChain) {
  const Ledger ledger = load_state_file(path, policy);
  EXPECT_EQ(ledger.height(), 0);
  EXPECT_TRUE(ledger.mempool().empty());
}

TEST_F(DevnodeStateFile, SavedChainLoadsAgain) {
  const Ledger ledger = sample_ledger();
  prepare_state_dir(path);
  EXPECT_EQ(save_state_file(path, ledger), "");
  EXPECT_EQ(test_support::file_mode(path), 0600u);

  // A policy unlike the one the chain was made under: the stored fee of 10 is below 50 and the
  // stored rewards are 1000, not 7, and still the blocks load unchanged.
  const Ledger loaded = load_state_file(path, Policy{50, 7});
  EXPECT_EQ(loaded.blocks(), ledger.blocks());
  EXPECT_EQ(loaded.mempool(), ledger.mempool());
  EXPECT_EQ(loaded.account(A).balance, 690);
  EXPECT_EQ(loaded.account(A).pending, -210);
  EXPECT_EQ(loaded.account(A).next_nonce, 3);
  EXPECT_EQ(loaded.policy().reward, 7) << "the policy comes from the command line, not the file";
  // The exact listing also shows that the save left no temporary file behind.
  EXPECT_EQ(test_support::list_dir(dir / "nested/deeper"), std::vector<std::string>{"chain.state"});
}

// Written by the node before its transfer hash covered the network: stored
// txids are names, never recomputed, so the chain loads as it was.
TEST_F(DevnodeStateFile, AFileFromBeforeTheNetworkWasHashedLoads) {
  const std::string miner =
      "ee91c33b288622c4ed1349561149a1808471a2b76a871faadd55fb662f4ee815f6a60b14850945d17ab50a5d7d0d5b92a47d8cf6683af81f"
      "5cd961bd68acfd37";
  // The load compares block hashes with the contents, so these two belong to precisely the fields
  // below; changing a field, the old txid included, would need new hashes.
  const std::string h1 = "1bcf8e0a3b6fa9ce0784215d7cbbe9f36c1826f7285eb301b33027a513c51330";
  const std::string h2 = "d5e2be3398320733a8df960b31c0d188f03683a6b64efbee954757d91edb0637";
  const std::string old_txid = "5ee7c2b934b1d490f5ef123106af7d795bfc443778c35f3cd0e5b0de67002264";
  const std::string body = "talvorn-devnode-state 1\nblock 1 " + h1 + " " + std::string(NO_BLOCK_HASH) + " " + miner +
                           " 1000 0\nblock 2 " + h2 + " " + h1 + " " + miner + " 1000 1\ntx " + old_txid + " " + miner +
                           " " + B + " 500 10 1\nmempool 0\n";
  prepare_state_dir(path);
  test_support::write_file(path, sealed(body));
  const Ledger loaded = load_state_file(path, policy);
  EXPECT_EQ(loaded.height(), 2);
  EXPECT_EQ(loaded.blocks()[1].transfers.at(0).txid, old_txid);
  // The miner of both blocks is also the sender and gets its own fee back: 1000 - 510 + 1000 + 10
  // = 1500.
  EXPECT_EQ(loaded.account(miner).balance, 1500);
  EXPECT_EQ(loaded.account(miner).next_nonce, 2);
  EXPECT_EQ(loaded.account(B).balance, 500);
}

TEST_F(DevnodeStateFile, BadFileIsAnErrorNeverANewChain) {
  prepare_state_dir(path);
  const Ledger ledger = sample_ledger();
  // Sealed again below, this text passes the checksum and fails only in the replay, which is
  // reported as "inconsistent"; text that cannot be parsed is "corrupt".
  std::string tampered = body_of(format_state(ledger.blocks(), ledger.mempool()));
  replace_once(tampered, " 300 ", " 299 ");
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"garbage\n", "state file " + path + " is corrupt: the last line is not the checksum (truncated?)"},
      {sealed(tampered), "state file " + path + " is inconsistent: block 2: hash does not match the block's contents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    test_support::write_file(path, c.text);
    try {
      load_state_file(path, policy);
      ADD_FAILURE() << "loaded";
    } catch (const WalletError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(test_support::read_file(path), c.text) << "a load must not touch the file";
  }
}

TEST_F(DevnodeStateFile, DirectoryInPlaceOfTheFileIsAnError) {
  prepare_state_dir(path);
  // Works because prepare_state_dir makes the parent directories and leaves the last name free.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_THROW(load_state_file(path, policy), WalletError);
}

// The log: what the node appends as it runs, read back as the chain it
// recorded.
class DevnodeStateLog : public DevnodeStateFile {
 protected:
  void SetUp() override { prepare_state_dir(path); }

  // sample_ledger's chain as a node records it: written whole at start,
  // then one record per change.
  std::string log_of_sample() {
    Ledger ledger(policy);
    EXPECT_EQ(save_state_file(path, ledger), "");
    StateLog log(path, std::nullopt);
    // next_block only builds the block. Its record is appended before add_block changes the
    // ledger, and transfers are likewise appended before they are admitted.
    Block first = ledger.next_block(A);
    log.append(block_record(first));
    ledger.add_block(first);
    log.append(transfer_record(transfer(A, B, 300, 1)));
    // Without this the next block would confirm nothing, and its record would not match the
    // transfer already in the log.
    ledger.admit(transfer(A, B, 300, 1));
    Block second = ledger.next_block(B);
    log.append(block_record(second));
    ledger.add_block(second);
    // Not admitted to the ledger here, since only the file is used from now on.
    log.append(transfer_record(transfer(A, B, 200, 2)));
    return test_support::read_file(path);
  }

  void expect_sample(const StoredChain& stored) {
    const Ledger expected = sample_ledger();
    EXPECT_EQ(stored.form, StoredChain::Form::LOG);
    EXPECT_EQ(stored.ledger.blocks(), expected.blocks());
    EXPECT_EQ(stored.ledger.mempool(), expected.mempool());
    EXPECT_EQ(stored.ledger.account(A).balance, 690);
    EXPECT_EQ(stored.ledger.account(A).next_nonce, 3);
  }
};

TEST_F(DevnodeStateLog, AppendedRecordsAreTheChainAndTheWholeWriteIsTheSame) {
  const std::string appended = log_of_sample();
  EXPECT_EQ(appended, format_state_log(sample_ledger()));
  // In the log a transfer comes before the block that confirms it, because it was written on
  // arrival; the whole-file form puts it after the block line.
  const std::string lines[] = {"talvorn-devnode-state 2", "block 1 ", "tx ", "block 2 ", "tx "};
  std::size_t at = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(appended.compare(at, line.size(), line), 0) << line;
    // If a line break were missing, npos + 1 would wrap to 0 and the size check after the loop
    // would fail.
    at = appended.find('\n', at) + 1;
  }
  EXPECT_EQ(at, appended.size());
  const StoredChain stored = read_state_file(path, policy);
  expect_sample(stored);
  EXPECT_EQ(stored.whole_bytes, appended.size());
}

// Only the last line may be torn; it is left out and whole_bytes ends
// before it, which is where StateLog cuts the file.
TEST_F(DevnodeStateLog, ATornLastLineIsLeftOutAndCutOff) {
  const std::string whole = log_of_sample();
  const std::string record = transfer_record(transfer(B, A, 5, 1));
  // In turn: a single byte, a record lacking only its line break, zero bytes of a record's length,
  // a full line whose first byte is wrong, and a long run without a line break. The fourth shows
  // that a line break alone does not make the last line count.
  for (const std::string& tail : {record.substr(0, 1), record.substr(0, record.size() - 1),
                                  std::string(record.size(), '\0'), "x" + record.substr(1), std::string(9000, 'z')}) {
    SCOPED_TRACE(tail.substr(0, 20));
    test_support::write_file(path, whole + tail);
    const StoredChain stored = read_state_file(path, policy);
    expect_sample(stored);
    EXPECT_EQ(stored.whole_bytes, whole.size());
    EXPECT_EQ(test_support::read_file(path), whole + tail) << "reading changes nothing";
    StateLog log(path, stored.whole_bytes);
    EXPECT_EQ(test_support::read_file(path), whole);
    // The new record must start right after the last whole one. Behind leftover bytes it would
    // share their line and be lost with it. The mempool then holds the sample's waiting transfer
    // and this one.
    log.append(record);
    EXPECT_EQ(read_state_file(path, policy).ledger.mempool().size(), 2u);
  }
}

// A write that fails part-way (here at the file size limit, as on a full
// disk) leaves no torn record for the next one to follow.
TEST_F(DevnodeStateLog, AFailedAppendIsCutBack) {
  const std::string whole = log_of_sample();
  StateLog log(path, std::nullopt);
  const std::string record = transfer_record(transfer(B, A, 5, 1));
  struct sigaction ignore {
  }, before{};
  // By default this signal ends the process when a write passes the size limit; ignored, it lets
  // the write fail with an error the log can handle.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
  rlimit limit{}, saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  limit = saved;
  // Leaves room for 10 bytes, less than a record, so the append can get partly onto the disk
  // before it fails. Only the soft limit is lowered, so it can be raised again.
  limit.rlim_cur = whole.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_THROW(log.append(record), std::system_error);
  // The limit holds for the whole process, so it is put back before the same log object is used
  // for the append that must succeed.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &before, nullptr), 0);
  EXPECT_EQ(test_support::read_file(path), whole);
  log.append(record);
  EXPECT_EQ(read_state_file(path, policy).ledger.mempool().size(), 2u);
}

TEST_F(DevnodeStateLog, DamageBeforeTheLastLineIsAnError) {
  const std::string whole = log_of_sample();
  const std::string block2 = whole.substr(whole.find("block 2 "));
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  std::string changed = whole;
  replace_once(changed, " 300 ", " 301 ");
  std::string miscounted = whole;
  const std::string record2 = block2.substr(0, block2.find('\n') + 1);
  Block b = sample_ledger().blocks()[1];
  b.transfers.clear();
  replace_once(miscounted, record2, block_record(b));
  std::string unsealed_word = whole;
  const std::string bad_line = "tx 12 " + sha3_256_hex("tx 12");
  replace_once(unsealed_word, record2, bad_line + "\n" + record2);
  const Case cases[] = {
      {"a byte changed", changed, "corrupt: line 3: checksum mismatch: the line is damaged"},
      {"block count", miscounted, "corrupt: line 4: the block confirms 0 transfers, 1 are waiting"},
      {"a sealed line that is no record", unsealed_word, "corrupt: line 4: a 'tx' line has 6 fields, this one 1"},
      {"header", "talvorn-devnode-state 2x\n", "corrupt: the last line is not the checksum (truncated?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_file(path, c.text);
    try {
      read_state_file(path, policy);
      ADD_FAILURE() << "loaded";
    } catch (const WalletError& e) {
      EXPECT_EQ(std::string(e.what()), "state file " + path + " is " + c.error);
    }
  }
}

// Well formed and sealed, so only the replay can tell.
TEST_F(DevnodeStateLog, ABlockThatBreaksTheRulesIsInconsistent) {
  std::string text = log_of_sample();
  Block gap = sample_ledger().blocks()[1];
  gap.height = 3;
  gap.transfers.resize(1);
  // With a matching hash and a count that still fits the one waiting transfer, the height is the
  // only thing wrong: the second block claims to be the third.
  gap.hash = block_hash(gap);
  const std::size_t at = text.find("block 2 ");
  text.replace(at, text.find('\n', at) + 1 - at, block_record(gap));
  test_support::write_file(path, text);
  try {
    read_state_file(path, policy);
    ADD_FAILURE() << "loaded";
  } catch (const WalletError& e) {
    EXPECT_EQ(std::string(e.what()), "state file " + path + " is inconsistent: block 2: height is 3");
  }
}

class DevnodeStateLock : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string path = dir / "chain.state";
};

TEST_F(DevnodeStateLock, OneNodePerStateFileUntilItEnds) {
  // The alias leads to the same state file, so a claim through it must meet the same lock; the
  // error still shows the name that was asked for.
  ASSERT_EQ(::symlink("chain.state", (dir / "alias.state").c_str()), 0);
  // Held in an optional so that reset() below can end the claim within the test. The second claims
  // come from this same process, so the lock has to work between two holders in one process as
  // well.
  std::optional<StateLock> first = claim_state_file(path);
  EXPECT_EQ(test_support::file_mode(dir / ".chain.state.lock"), 0600u);
  for (const std::string& name : {path, dir / "alias.state"}) {
    SCOPED_TRACE(name);
    try {
      claim_state_file(name);
      ADD_FAILURE() << "claimed twice";
    } catch (const WalletError& e) {
      EXPECT_EQ(std::string(e.what()), "state file " + name + " is in use by another node");
    }
  }
  first.reset();
  EXPECT_NO_THROW(claim_state_file(path));
}

// Killed saves leave ".chain.state.tmp-" and 16 hex digits; nothing else
// beside the state file is the node's to remove.
TEST_F(DevnodeStateLock, ClaimRemovesTheTemporaryFilesOfThisStateFileOnly) {
  // Near misses of the pattern: no leading dot, upper-case digits, 4 digits, 17 digits, and
  // another state file's name.
  std::vector<std::string> kept = {
      "chain.state",           "chain.state.tmp-0123456789abcdef",   ".chain.state.tmp-0123456789ABCDEF",
      ".chain.state.tmp-0123", ".chain.state.tmp-0123456789abcdef0", ".other.state.tmp-0123456789abcdef"};
  for (const std::string& name : kept) test_support::write_file(dir / name, "kept");
  test_support::write_file(dir / ".chain.state.tmp-0123456789abcdef", "stale");
  test_support::write_file(dir / ".chain.state.tmp-fedcba9876543210", "stale");
  kept.push_back(".chain.state.tmp-1111111111111111");
  // The name fits the pattern, but it is a symbolic link, and the claim leaves it in place.
  ASSERT_EQ(::symlink("chain.state", (dir / kept.back()).c_str()), 0);
  // Giving a file to another user takes root, so other runs leave this case out.
  if (::geteuid() == 0) {
    kept.push_back(".chain.state.tmp-2222222222222222");
    test_support::write_file(dir / kept.back(), "another user's");
    ASSERT_EQ(::chown((dir / kept.back()).c_str(), 65534, 65534), 0);
  }
  // Kept in a variable so that the claim lasts while the directory is listed; the lock file it
  // makes is added to the expected names.
  const StateLock lock = claim_state_file(path);
  kept.push_back(".chain.state.lock");
  // The names were gathered in no particular order, and vectors are compared position by position.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(test_support::list_dir(dir.path()), kept);
}

}  // namespace
}  // namespace talvorn::devnode
