// The nonce attempts that send and preparetx share, run through both with
// one table of node replies: a nonce error moves on to the next nonce,
// any other error ends the command at once with the node's own words.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <functional>

#include "app/wallet_client.h"
#include "common/errors.h"
#include "support/records.h"
#include "support/reply_queue.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::PATTERN_ADDRESS;
using test_support::pattern_public_key;
using test_support::pattern_record;
using test_support::read_file;
using test_support::TempDir;

std::string recipient() { return std::string(128, 'e'); }
constexpr std::int64_t AMOUNT = 5;
constexpr std::int64_t FEE = 2;
constexpr std::int64_t FIRST_NONCE = 4;

std::string fields(std::int64_t nonce) {
  return std::string(PATTERN_ADDRESS) + " " + pattern_public_key() + " " + recipient() + " " + std::to_string(AMOUNT) +
         " " + std::to_string(FEE) + " " + std::to_string(nonce);
}
std::string tx_build(std::int64_t nonce) { return "tx_build " + fields(nonce); }
std::string sendtx(std::int64_t nonce) { return "sendtx_signed_hash " + fields(nonce) + " 5151"; }

// A saved wallet, a node that answers from a queue and a signer that is
// trusted as it is: one per command and case.
struct Rig {
  Rig() { (void)store.save(pattern_record(FIRST_NONCE)); }

  TempDir dir;
  WalletStore store{dir / "w.wallet"};
  std::deque<std::string> replies;
  TextRpcClient rpc{std::string(DEFAULT_RPC_HOST), DEFAULT_RPC_PORT, "", 8.0, test_support::reply_queue(replies)};
  WalletClient client{rpc, store, {.signer = [](const std::string&, std::string_view) { return std::string("5151"); }}};
  std::string out = dir / "tx";
};

// What the command did, whichever it was: the nonce it settled on, or the
// message it failed with.
struct Outcome {
  std::optional<std::int64_t> nonce;
  std::string error;
};

struct Command {
  const char* name;
  // Whether the command submits, and so hears the node a second time per attempt.
  bool submits;
  std::function<std::int64_t(Rig&)> run;
};

// Both callers of the transfer core, send first.
std::vector<Command> commands() {
  return {
      {"send", true,
       [](Rig& rig) {
         rig.client.send(recipient(), AMOUNT, FEE);
         return rig.store.load().next_nonce - 1;
       }},
      {"preparetx", false,
       [](Rig& rig) {
         return rig.client.prepare_transaction(recipient(), AMOUNT, FEE, std::nullopt, rig.out, false).nonce;
       }},
  };
}

Outcome run(const Command& command, Rig& rig) {
  try {
    return {command.run(rig), ""};
  } catch (const WalletError& e) {
    return {std::nullopt, e.what()};
  }
}

struct Refusal {
  const char* reply;
  bool nonce_error;
};

const Refusal REFUSALS[] = {
    {"error: bad nonce 1, expected nonce 2", true},
    {"error: nonce too low", true},
    {"error: stale tx (nonce)", true},
    {"error: insufficient funds", false},
    {"error: invalid signature", false},
    // The rule reads the word as the node writes it, in lower case.
    {"error: Nonce reused", false},
};

// What the node says to tx_build: both commands hear it.
TEST(TransferCoreTest, ATxBuildRefusalMovesOnOnlyForANonceError) {
  for (const Command& command : commands()) {
    for (const Refusal& refusal : REFUSALS) {
      SCOPED_TRACE(std::string(command.name) + ": " + refusal.reply);
      Rig rig;
      // Replies that are no errors may name the nonce too.
      rig.replies = {refusal.reply, "sign_hash=aa nonce=5", "accepted nonce=5"};
      const Outcome outcome = run(command, rig);
      if (refusal.nonce_error) {
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.nonce, FIRST_NONCE + 1);
        std::vector<std::string> lines = {tx_build(FIRST_NONCE), tx_build(FIRST_NONCE + 1)};
        if (command.submits) lines.push_back(sendtx(FIRST_NONCE + 1));
        EXPECT_EQ(rig.rpc.sent(), lines);
      } else {
        EXPECT_EQ(outcome.error, refusal.reply);
        EXPECT_EQ(rig.rpc.sent(), std::vector<std::string>{tx_build(FIRST_NONCE)});
        EXPECT_EQ(rig.store.load().next_nonce, FIRST_NONCE);
        struct stat st {};
        EXPECT_NE(::stat(rig.out.c_str(), &st), 0) << "a transaction file was written";
      }
    }
  }
}

// What the node says to the signed submission: only send submits.
TEST(TransferCoreTest, ASubmissionRefusalMovesOnOnlyForANonceError) {
  const Command send = commands().front();
  for (const Refusal& refusal : REFUSALS) {
    SCOPED_TRACE(refusal.reply);
    Rig rig;
    rig.replies = {"sign_hash=aa", refusal.reply, "sign_hash=bb", "accepted nonce=5"};
    const Outcome outcome = run(send, rig);
    if (refusal.nonce_error) {
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(outcome.nonce, FIRST_NONCE + 1);
      EXPECT_EQ(rig.rpc.sent(), (std::vector<std::string>{tx_build(FIRST_NONCE), sendtx(FIRST_NONCE),
                                                          tx_build(FIRST_NONCE + 1), sendtx(FIRST_NONCE + 1)}));
    } else {
      EXPECT_EQ(outcome.error, refusal.reply);
      EXPECT_EQ(rig.rpc.sent(), (std::vector<std::string>{tx_build(FIRST_NONCE), sendtx(FIRST_NONCE)}));
      EXPECT_EQ(rig.store.load().next_nonce, FIRST_NONCE);
    }
  }
}

// The budget is SEND_ATTEMPTS nonces for both commands, and the last nonce
// error is what the user reads; send's attempts may end at either step.
TEST(TransferCoreTest, EveryNonceRefusedEndsWithTheLastRefusal) {
  for (const Command& command : commands()) {
    SCOPED_TRACE(command.name);
    Rig rig;
    std::vector<std::string> lines;
    for (int i = 0; i < SEND_ATTEMPTS; ++i) {
      const std::string refusal = "error: bad nonce " + std::to_string(FIRST_NONCE + i);
      lines.push_back(tx_build(FIRST_NONCE + i));
      if (command.submits && i % 2 == 1) {
        rig.replies.push_back("sign_hash=aa");
        lines.push_back(sendtx(FIRST_NONCE + i));
      }
      rig.replies.push_back(refusal);
    }
    const Outcome outcome = run(command, rig);
    EXPECT_EQ(outcome.error, "error: bad nonce " + std::to_string(FIRST_NONCE + SEND_ATTEMPTS - 1));
    EXPECT_EQ(rig.rpc.sent(), lines);
    EXPECT_TRUE(rig.replies.empty());
    EXPECT_EQ(read_file(rig.store.path), test_support::pattern_wallet_text(FIRST_NONCE));
  }
}

}  // namespace
}  // namespace talvorn
