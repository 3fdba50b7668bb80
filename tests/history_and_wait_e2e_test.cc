// Money in and the wait for it, through the real binaries: history with a
// node that lists transfers (a scripted one, paged), balance for another
// account in either form, and send --wait, submittx --wait and waittx
// against the development node, a block mined while the wallet waits or
// none (status 4, the payment accepted and journaled).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "common/constants.h"
#include "storage/checksummed_address.h"
#include "support/built_programs.h"
#include "support/funded_wallet.h"
#include "support/scripted_node.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Returns the value of the first key=value pair whose key matches, or an empty string if there is
// none. A key counts only at the start of the text or after a space or newline, and its value ends
// at the next one: "accepted txid=t1 nonce=1" gives "t1" for txid. A missing key and an empty
// value look the same to the caller.
std::string value_of(const std::string& text, const std::string& key) {
  static const std::regex word("(?:^|[ \n])([a-z_]+)=([^ \n]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
    if ((*it)[1] == key) return (*it)[2];
  }
  return "";
}

// Fixture for the real wallet binary. GoogleTest builds a new one for each test, so the journal
// starts without payments from other tests and the first payment has nonce 1, which several checks
// below rely on.
class HistoryAndWaitE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null result means that both the provider and the node are there. Skipping in SetUp also
    // keeps the test body from running.
    if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  }
  ProcessResult ok(const std::vector<std::string>& args, const std::string& name = FundedWallet::NAME) {
    ProcessResult r = _wallet.run(args, {}, name);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The caller therefore goes on with the result even after a failure.
    EXPECT_EQ(r.status, 0) << args.front() << ": " << r.err;
    return r;
  }
  // The wallet's command against another node.
  ProcessResult at_port(int port, const std::vector<std::string>& args) {
    ProcessSetup setup = _wallet.setup(args);
    // Relies on setup() placing the node's port as the fourth argument, so a change to the order
    // of its global options must be matched here.
    setup.args[3] = std::to_string(port);
    return run_process(setup);
  }
  // Starts the wallet's command, mines a block from the recipient while it
  // runs, and waits for its end.
  ProcessResult mined_during(const std::vector<std::string>& args) {
    Process waiting(_wallet.setup(args));
    // Gives the command time to submit its payment and start waiting. A block mined before the
    // submission could not contain it, and this helper mines only one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ok({"mine"}, "recipient");
    return waiting.wait(std::chrono::seconds(60));
  }
  std::vector<std::string> journal() const { return lines_of(read_file(_wallet.path() + ".journal")); }

  FundedWallet _wallet;
};

TEST_F(HistoryAndWaitE2E, SendWaitIsConfirmedByABlockMinedDuringTheWait) {
  const ProcessResult r = mined_during({"send", _wallet.recipient(), "3", "--wait", "--timeout", "60"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("accepted txid="));
  const std::string txid = value_of(r.out, "txid");
  const std::vector<std::string> lines = journal();
  // Fatal, since back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr(" confirmed file=- "));
  // The txid printed by send must be the one journaled, and the space before "height=" makes the
  // match cover the whole id.
  EXPECT_THAT(lines.back(), HasSubstr(" txid=" + txid + " height="));
  EXPECT_THAT(ok({"history"}).out, HasSubstr(" confirmed nonce=1 amount=3 "));
}

// A wait that ends first is status 4: the reply stands, the payment is
// journaled as accepted, and the message says not to pay again.
TEST_F(HistoryAndWaitE2E, AWaitThatEndsFirstIsItsOwnStatus) {
  // Nobody mines here, so both waits must run out. The second case leaves out --wait:
  // --confirmations alone has to make send wait, and a timeout of 0 ends that wait without a
  // block. The message check stops at "(0 of " so that it fits either number of confirmations
  // asked for.
  for (const std::vector<std::string>& wait : {std::vector<std::string>{"--wait", "--timeout", "1"},
                                               std::vector<std::string>{"--confirmations", "2", "--timeout", "0"}}) {
    std::vector<std::string> args = {"send", _wallet.recipient(), "3"};
    args.insert(args.end(), wait.begin(), wait.end());
    const ProcessResult r = _wallet.run(args);
    EXPECT_EQ(r.status, EXIT_NOT_CONFIRMED) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("accepted txid="));
    EXPECT_THAT(r.err, HasSubstr("was accepted and is not yet confirmed (0 of "));
    EXPECT_THAT(r.err, HasSubstr("do not pay again"));
    EXPECT_THAT(journal().back(), HasSubstr(" accepted file=- "));
    EXPECT_THAT(journal().back(), HasSubstr(" txid=" + value_of(r.out, "txid") + " "));
  }
}

TEST_F(HistoryAndWaitE2E, SubmittxWaitsAsSendDoes) {
  const std::string tx = _wallet.dir() + "/tx";
  ok({"preparetx", _wallet.recipient(), "4", "--out", tx});
  ok({"signtx", tx, "--yes"});
  const ProcessResult r = mined_during({"submittx", tx + ".signed", "--wait"});
  EXPECT_EQ(r.status, 0) << r.err;
  // What was submitted is tx.signed, yet the confirmed entry must carry the name given to
  // preparetx, so that the payment stays traceable to its first file.
  EXPECT_THAT(journal().back(), HasSubstr(" confirmed file=" + tx + " ")) << "not the file first prepared";
}

// Follows one transfer through its states: pending with 0 confirmations, 1 after the first mined
// block, still 1 when 2 are asked for with no time to wait, then 2 after another block. The
// progress line goes to standard output even when the status says not confirmed.
TEST_F(HistoryAndWaitE2E, WaittxCountsConfirmations) {
  const std::string txid = value_of(ok({"send", _wallet.recipient(), "3"}).out, "txid");
  ProcessResult r = _wallet.run({"waittx", txid, "--timeout", "1"});
  EXPECT_EQ(r.status, EXIT_NOT_CONFIRMED) << r.err;
  EXPECT_EQ(r.out, "txid=" + txid + " state=pending confirmations=0\n");
  EXPECT_THAT(r.err, HasSubstr("do not pay again"));

  r = mined_during({"waittx", txid});
  EXPECT_EQ(r.status, 0) << r.err;
  // The height is read from the output rather than fixed here. The JSON check below uses it again:
  // the height stays that of the first confirmation while the count grows to 2.
  const std::string height = value_of(r.out, "height");
  EXPECT_EQ(r.out, "txid=" + txid + " state=confirmed height=" + height + " confirmations=1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(journal().back(), HasSubstr(" confirmed file=- "));

  r = _wallet.run({"waittx", txid, "2", "--timeout", "0"});
  EXPECT_EQ(r.status, EXIT_NOT_CONFIRMED);
  EXPECT_THAT(r.out, HasSubstr(" confirmations=1\n"));
  r = mined_during({"--json", "waittx", txid, "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"txid\":\"" + txid + "\",\"state\":\"confirmed\",\"height\":" + height + ",\"confirmations\":2}\n");

  // A well-formed id that the node does not know is an error with status 1, not a transfer to wait
  // for. So is a malformed id.
  r = _wallet.run({"waittx", std::string(64, '0')});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: the node does not know transfer " + std::string(64, '0') + "\n");
  EXPECT_EQ(_wallet.run({"waittx", "xyz"}).status, 1);
}

TEST_F(HistoryAndWaitE2E, BalanceOfAnotherAccountInEitherForm) {
  ok({"send", _wallet.recipient(), "9"});
  ok({"mine"});
  const std::string own = ok({"balance"}, "recipient").out;
  ASSERT_THAT(own, HasSubstr("balance="));
  const std::string checksummed = checksummed_address(_wallet.recipient());
  EXPECT_EQ(ok({"balance", checksummed}).out, own);
  EXPECT_EQ(ok({"balance", _wallet.recipient()}).out, own);
  // Guards the two comparisons above: if the address argument were ignored, they would be given
  // the sender's balance, which must differ.
  EXPECT_NE(ok({"balance"}).out, own);

  std::string typo = checksummed;
  // Swaps in a letter that is sure to differ from the one there and keeps the length, so the
  // address still looks like the checksummed form and must be refused as a mistyped address, not
  // as an unknown format.
  typo[20] = typo[20] == 'q' ? 'p' : 'q';
  const ProcessResult bad = _wallet.run({"balance", typo});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, HasSubstr("error: address " + typo + ": "));
  const ProcessResult neither = _wallet.run({"balance", "abc"});
  EXPECT_EQ(neither.status, 1);
  EXPECT_EQ(neither.err, "error: invalid address: expected 128 hex digits or the checksummed tvn1... form\n");
}

// A scripted node lists one received payment a page ahead, the wallet's own
// sent one (confirmed) and a received one still pending.
TEST_F(HistoryAndWaitE2E, HistoryShowsReceivedAndSentPaymentsNewestFirst) {
  // Sent through the development node, so the journal holds this txid. The scripted node then
  // lists the same txid, and history must join the two into one line.
  const std::string txid = value_of(ok({"send", _wallet.recipient(), "3"}).out, "txid");
  const std::string me = _wallet.address();
  const std::string other(128, 'b');
  const std::string early(64, 'c');
  const std::string pending(64, 'd');
  const auto script = [&](ScriptedNode& node) {
    // The fields are txid, sender, recipient, amount, fee, nonce and height or "pending". Here
    // 7,10,1,2 becomes amount=7 fee=10 nonce=1 height=2. next=5 must lead to a second request
    // ending in 5, and next=- on the second page ends the listing.
    node.reply("transfers=1 next=5 tx=" + early + "," + other + "," + me + ",7,10,1,2\n");
    node.reply("transfers=2 next=- tx=" + txid + "," + me + "," + _wallet.recipient() + ",3,10,1,6 tx=" + pending +
               "," + other + "," + me + ",9,10,2,pending\n");
  };
  // Each address is followed by its checksummed form, and its label once it has one.
  const std::string from = "from=" + other + " from_checksummed=" + checksummed_address(other);
  // The leading "-" stands where a journaled payment has its time, as a received one has no
  // journal entry. A pending transfer also has no height field.
  const std::string received_pending =
      "- received nonce=2 amount=9 fee=10 " + from + " txid=" + pending + " file=- chain=pending direction=received";
  const std::string received_early = "- received nonce=1 amount=7 fee=10 " + from + " txid=" + early +
                                     " file=- chain=confirmed height=2 " + "direction=received";
  ScriptedNode node;
  script(node);
  ProcessResult r = at_port(node.port(), {"history"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(node.received(0), "listtransfers " + me + "\n");
  EXPECT_EQ(node.received(1), "listtransfers " + me + " 5\n");
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], received_pending);
  // The sent line is checked in parts, because it begins with the time of the real payment, which
  // the test cannot know.
  EXPECT_THAT(lines[1], HasSubstr(" accepted nonce=1 amount=3 fee="));
  EXPECT_THAT(lines[1], HasSubstr(" txid=" + txid + " file=- chain=confirmed height=6 direction=sent"));
  EXPECT_EQ(lines[2], received_early);
  EXPECT_THAT(lines[1], HasSubstr(" to=" + _wallet.recipient() +
                                  " to_checksummed=" + checksummed_address(_wallet.recipient()) + " txid="));

  ok({"label", other, "alice"});
  ScriptedNode labelled;
  script(labelled);
  r = at_port(labelled.port(), {"history", "--received", "--limit", "1"});
  EXPECT_EQ(r.out, test_support::replace(received_pending, from, from + " from_label=@alice") + "\n");
  // The label has to go again, since the cases below compare with the lines that have none.
  ok({"label", "--remove", "alice"});

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // an empty one stands for the sent line
  };
  // The limit counts lines after filtering and merging: of pending, sent and early, --limit 2
  // keeps the first two, while --received --limit 1 keeps just the pending one.
  const Case cases[] = {{{"history", "--received"}, {received_pending, received_early}},
                        {{"history", "--sent"}, {""}},
                        {{"history", "--limit", "2"}, {received_pending, ""}},
                        {{"history", "--received", "--limit", "1"}, {received_pending}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // A new node for each case, because a run uses up the two scripted pages.
    ScriptedNode again;
    script(again);
    r = at_port(again.port(), c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), c.lines.size()) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (c.lines[i].empty()) {
        EXPECT_THAT(lines[i], HasSubstr(" direction=sent"));
      } else {
        EXPECT_EQ(lines[i], c.lines[i]);
      }
    }
  }

  ScriptedNode json;
  script(json);
  r = at_port(json.port(), {"--json", "history", "--received", "--limit", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"payments\":[{\"time\":\"-\",\"state\":\"received\",\"nonce\":2,\"amount\":9,\"fee\":10,"
            "\"from\":\"" +
                other + "\",\"from_checksummed\":\"" + checksummed_address(other) + "\",\"txid\":\"" + pending +
                "\",\"file\":\"-\",\"chain\":\"pending\",\"direction\":\"received\"}]}\n");
}

// A listing that does not lead on, or is not one, is no listing: the
// journal alone, with the one warning.
TEST_F(HistoryAndWaitE2E, AListingThatIsNotOneLeavesTheJournalsHistory) {
  ok({"send", _wallet.recipient(), "3"});
  const std::string me = _wallet.address();
  // The first reply names a next page but lists nothing, the second announces two transfers and
  // gives none, and the third has a transfer with two of its seven fields.
  for (const std::string& reply : {std::string("transfers=0 next=0\n"), std::string("transfers=2 next=-\n"),
                                   "transfers=1 next=- tx=" + std::string(64, 'c') + "," + me + "\n"}) {
    SCOPED_TRACE(reply);
    ScriptedNode node;
    node.reply(reply);
    const ProcessResult r = at_port(node.port(), {"history"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(" accepted nonce=1 "));
    // Without a usable listing even the sent payment is shown without a direction, and the command
    // still succeeds.
    EXPECT_THAT(r.out, Not(HasSubstr("direction=")));
    EXPECT_THAT(r.err, HasSubstr("warning: received payments are not shown: they need a node that lists transfers"));
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  }
}

}  // namespace
}  // namespace talvorn::test_support
