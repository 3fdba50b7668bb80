// The payment journal through the real binaries and the development node:
// prepared payments get consecutive nonces, history follows each payment
// from the journal and the chain, a replayed signed file is named as paid,
// a journal that cannot be written stops a send, and a replaced wallet's
// payments stay with its kept copy.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "support/built_programs.h"
#include "support/funded_wallet.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string value_of(const std::string& text, const std::string& key) {
  static const std::regex word("(?:^|[ \n])([a-z_]+)=([^ \n]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
    if ((*it)[1] == key) return (*it)[2];
  }
  return "";
}

class PaymentJournalE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  }

  ProcessResult ok(const std::vector<std::string>& args) {
    ProcessResult r = _wallet.run(args);
    EXPECT_EQ(r.status, 0) << args.front() << ": " << r.err;
    return r;
  }
  // Prepares and signs a payment of amount; returns its nonce.
  std::int64_t prepare_and_sign(const std::string& name, const std::string& amount) {
    const ProcessResult prepared = ok({"preparetx", _wallet.recipient(), amount, "--out", _wallet.dir() + "/" + name});
    ok({"signtx", _wallet.dir() + "/" + name, "--yes"});
    return std::stoll(value_of(prepared.out, "nonce"));
  }
  std::vector<std::string> history(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"history"};
    args.insert(args.end(), extra.begin(), extra.end());
    return lines_of(ok(args).out);
  }

  FundedWallet _wallet;
};

TEST_F(PaymentJournalE2E, PreparedPaymentsHistoryAndReplay) {
  const std::int64_t first = prepare_and_sign("a", "5");
  const std::int64_t second = prepare_and_sign("b", "7");
  EXPECT_EQ(second, first + 1) << "two prepared payments share a nonce";
  std::vector<std::string> lines = history();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr(" signed nonce=" + std::to_string(second) + " amount=7 "));
  EXPECT_THAT(lines[1], HasSubstr(" signed nonce=" + std::to_string(first) + " amount=5 "));

  // Out of order: the later nonce is not due yet, and nothing is lost.
  ProcessResult early = _wallet.run({"submittx", _wallet.dir() + "/b.signed"});
  EXPECT_EQ(early.status, 1);
  EXPECT_THAT(early.err, HasSubstr("submit the payments prepared before it first"));

  const std::string txid = value_of(ok({"submittx", _wallet.dir() + "/a.signed"}).out, "txid");
  ASSERT_EQ(txid.size(), 64u);
  lines = history();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr(" accepted nonce=" + std::to_string(first)));
  EXPECT_THAT(lines[0], HasSubstr(" txid=" + txid + " file=" + _wallet.dir() + "/a chain=pending"));
  EXPECT_THAT(lines[1], HasSubstr(" signed nonce=" + std::to_string(second))) << "early is not refused";

  ok({"mine"});
  ok({"submittx", _wallet.dir() + "/b.signed"});
  lines = history();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr(" accepted nonce=" + std::to_string(second)));
  EXPECT_THAT(lines[0], HasSubstr(" chain=pending"));
  EXPECT_THAT(lines[1], HasSubstr(" txid=" + txid));
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(" chain=confirmed height=[0-9]+( direction=sent)?$"))) << lines[1];

  const ProcessResult replay = _wallet.run({"submittx", _wallet.dir() + "/a.signed"});
  EXPECT_EQ(replay.status, 1);
  EXPECT_THAT(replay.err, HasSubstr("already paid, txid " + txid));
  EXPECT_EQ(lines_of(replay.err).size(), 1u) << replay.err;
  lines = history({"--limit", "1"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(" nonce=" + std::to_string(second)));
  EXPECT_THAT(history({"--limit", "2"})[1], HasSubstr(" accepted nonce=" + std::to_string(first)))
      << "the refused replay made a paid payment look unpaid";
}

// A payment the node has never seen, whose nonce another transfer took, is
// to be prepared again.
TEST_F(PaymentJournalE2E, NonceTakenByAnotherTransfer) {
  prepare_and_sign("a", "5");
  ok({"send", _wallet.recipient(), "3", "--nonce", "1"});
  const ProcessResult r = _wallet.run({"submittx", _wallet.dir() + "/a.signed"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("another transaction took nonce 1"));
  EXPECT_THAT(r.err, HasSubstr("prepare the payment again with preparetx"));
}

// Without an answer to gettransfer (a node that does not know the command,
// or none at all), history is the journal's alone, and says once that
// received payments need a node that lists transfers.
TEST_F(PaymentJournalE2E, HistoryWithoutTheChainsView) {
  ok({"send", _wallet.recipient(), "3"});
  const std::vector<std::string> local = history();
  ASSERT_EQ(local.size(), 1u);
  ASSERT_THAT(local[0], HasSubstr(" chain=pending"));
  const std::string journal_view = local[0].substr(0, local[0].find(" chain="));

  ScriptedNode unknown;
  unknown.reply("error: unknown command\n").reply("error: unknown command\n");
  ScriptedNode silent;  // closes every connection without a reply
  for (const int port : {unknown.port(), silent.port(), 1}) {
    SCOPED_TRACE(port);
    ProcessSetup setup = _wallet.setup({"history"});
    setup.args[3] = std::to_string(port);
    const ProcessResult r = run_process(setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, journal_view + "\n");
    EXPECT_EQ(r.err,
              "warning: received payments are not shown: they need a node that lists transfers (listtransfers), and "
              "this one does not\n");
  }
}

// A submission whose answer never reached the journal (a kill took it) is
// unknown, and accepted once the chain holds its txid.
TEST_F(PaymentJournalE2E, ASubmissionWithoutAnAnswerIsUnknownUntilTheChainHoldsIt) {
  const std::string txid = value_of(ok({"send", _wallet.recipient(), "3"}).out, "txid");
  const std::string journal = _wallet.path() + ".journal";
  const std::vector<std::string> lines = lines_of(read_file(journal));
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_THAT(lines[0], HasSubstr(" submitting file=- "));
  ASSERT_THAT(lines[0], HasSubstr(" txid=" + txid));
  // As a kill after the submission leaves it; then one the node never took.
  std::string lost = replace(lines[0], " nonce=1 ", " nonce=2 ");
  lost = replace(replace(lost, "sign_hash=" + txid, "sign_hash=" + std::string(64, 'e')), " txid=" + txid,
                 " txid=" + std::string(64, 'f'));
  write_file(journal, lines[0] + "\n" + lost + "\n", 0600);
  const std::vector<std::string> shown = history();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_THAT(shown[0], HasSubstr(" unknown nonce=2 "));
  EXPECT_THAT(shown[0], HasSubstr(" chain=unknown"));
  EXPECT_THAT(shown[1], HasSubstr(" accepted nonce=1 "));
  EXPECT_THAT(shown[1], HasSubstr(" txid=" + txid + " file=- chain=pending"));
}

// A journal that cannot be written (a directory stands at its name) stops a
// send before anything goes out: what the node accepted would go
// unrecorded. preparetx cannot read it either, and refuses to guess a
// nonce; with --nonce it prepares, and the missing record costs a warning.
TEST_F(PaymentJournalE2E, UnwritableJournalStopsASendAndAGuessedNonce) {
  const std::string journal = _wallet.path() + ".journal";
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  const std::int64_t nonce = _wallet.node_next_nonce();
  const ProcessResult sent = _wallet.run({"send", _wallet.recipient(), "3"});
  EXPECT_EQ(sent.status, 1);
  EXPECT_EQ(sent.out, "");
  EXPECT_THAT(sent.err, StartsWith("error: the payment journal " + journal + " could not be written ("));
  EXPECT_THAT(sent.err, HasSubstr("nothing was sent"));
  EXPECT_EQ(_wallet.node_next_nonce(), nonce) << "the node got a transfer the journal does not hold";

  const std::vector<std::string> prepare = {"preparetx", _wallet.recipient(), "4", "--out", _wallet.dir() + "/tx"};
  const ProcessResult guessed = _wallet.run(prepare);
  EXPECT_EQ(guessed.status, 1);
  EXPECT_THAT(guessed.err, StartsWith("error: the payment journal " + journal + " could not be read ("));
  EXPECT_THAT(guessed.err, HasSubstr("pass --nonce N"));

  std::vector<std::string> chosen = prepare;
  chosen.insert(chosen.end(), {"--nonce", "2"});
  const ProcessResult r = _wallet.run(chosen);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("to="));
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_THAT(r.err, StartsWith("warning: the payment journal " + journal + " could not be written"));
  EXPECT_EQ(value_of(read_file(_wallet.dir() + "/tx"), "nonce"), "2");
}

// The journal follows the key: after createwallet --force the kept copy
// lists the old key's payments and the new wallet none of them, even from
// a journal that a crash left at the old name.
TEST_F(PaymentJournalE2E, AReplacedWalletKeepsItsPayments) {
  const std::string txid = value_of(ok({"send", _wallet.recipient(), "3"}).out, "txid");
  prepare_and_sign("a", "5");
  const std::vector<std::string> before = history();
  ASSERT_EQ(before.size(), 2u);

  const ProcessResult created = ok({"createwallet", "--force"});
  const std::string kept = std::string(FundedWallet::NAME) + ".replaced-1";
  EXPECT_THAT(created.err, HasSubstr(" is kept at " + _wallet.dir() + "/" + kept));
  EXPECT_EQ(history(), std::vector<std::string>{}) << "the new key lists the old key's payments";
  const ProcessResult old = _wallet.run({"history"}, {}, kept);
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(lines_of(old.out), before) << "the kept copy lost its payments";
  EXPECT_EQ(file_mode(_wallet.dir() + "/" + kept + ".journal"), 0600u);

  write_file(_wallet.path() + ".journal", read_file(_wallet.dir() + "/" + kept + ".journal"), 0600);
  EXPECT_EQ(history(), std::vector<std::string>{}) << "another key's lines are listed";
  ok({"mine"});
  ok({"send", _wallet.recipient(), "1"});
  ASSERT_EQ(history().size(), 1u);
  EXPECT_THAT(history()[0], HasSubstr(" accepted nonce=1 amount=1 "));
}

}  // namespace
}  // namespace talvorn::test_support
