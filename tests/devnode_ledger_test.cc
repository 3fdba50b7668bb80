// The chain's rules, without sockets or files: what may join the mempool,
// what a block does to balances, and what a replay of stored blocks refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devnode/ledger.h"

namespace talvorn::devnode {
namespace {

// Runs a Ledger held in memory through admission, mining and replay, and compares balances,
// pending sums, nonces and refusal texts with values worked out by hand. The base fixture starts
// with no blocks, so a test mines to an address before that address can spend. The replay fixture
// adds a short chain, whose blocks are copied, damaged in one place and handed to Ledger::replay.
// A damaged block gets a new hash where the case is about a rule other than the hash itself.
const std::string A(128, 'a');
const std::string B(128, 'b');
const std::string C(128, 'c');

// Checks nothing, so the cases can pass negative amounts or a recipient equal to the sender. Nonce
// 1 from A to B gives the txid "1aaaabbbb" and 55 zeros; the amount is not part of it, so two
// transfers differing only in amount share a txid.
Transfer transfer(const std::string& from, const std::string& to, std::int64_t amount, std::int64_t fee,
                  std::int64_t nonce) {
  // Any 64 hex digits do: the ledger does not derive txids.
  std::string txid = std::to_string(nonce) + from.substr(0, 4) + to.substr(0, 4);
  txid.resize(64, '0');
  return {txid, from, to, amount, fee, nonce};
}

// Equals the supply only if the list names every address that holds coins, each once.
std::int64_t sum_of_balances(const Ledger& ledger, std::initializer_list<std::string> addresses) {
  std::int64_t sum = 0;
  for (const std::string& a : addresses) sum += ledger.account(a).balance;
  return sum;
}

class DevnodeLedgerTest : public ::testing::Test {
 protected:
  // A minimum fee of 10 and a block reward of 1000; the expected numbers below are built on these.
  // Each test gets its own fixture and so its own ledger.
  Ledger ledger{Policy{10, 1000}};
};

TEST_F(DevnodeLedgerTest, BlockMovesAmountsPaysFeesAndRewardAndAdvancesNonces) {
  ledger.mine(A);
  ledger.admit(transfer(A, B, 300, 10, 1));
  ledger.admit(transfer(A, C, 100, 20, 2));

  // Waiting transfers leave the balance alone and show in pending: -(300 + 10) - (100 + 20) =
  // -430. They already count for the nonce, so the next one is 3.
  AccountView a = ledger.account(A);
  EXPECT_EQ(a.balance, 1000);
  EXPECT_EQ(a.pending, -430);
  EXPECT_EQ(a.next_nonce, 3);
  EXPECT_EQ(ledger.account(B).pending, 300);

  const Block& block = ledger.mine(C);
  EXPECT_EQ(block.height, 2);
  EXPECT_EQ(block.transfers.size(), 2u);
  EXPECT_EQ(block.prev_hash, ledger.blocks()[0].hash);
  EXPECT_TRUE(ledger.mempool().empty());

  // The earlier view is a snapshot and must be fetched again. The 430 has now moved from pending
  // to the balance: 1000 - 430 = 570.
  a = ledger.account(A);
  EXPECT_EQ(a.balance, 570);
  EXPECT_EQ(a.pending, 0);
  EXPECT_EQ(a.next_nonce, 3);
  EXPECT_EQ(ledger.account(B).balance, 300);
  // C receives the transfer of 100, the reward of 1000 and both fees, 10 + 20. Fees only change
  // hands, so the supply is two rewards: 570 + 300 + 1130 = 2000.
  EXPECT_EQ(ledger.account(C).balance, 100 + 1000 + 30);
  EXPECT_EQ(ledger.supply(), 2000);
  EXPECT_EQ(sum_of_balances(ledger, {A, B, C}), 2000);
}

TEST_F(DevnodeLedgerTest, NewAccountStartsAtZeroWithNonceOne) {
  const AccountView view = ledger.account(B);
  EXPECT_EQ(view.balance, 0);
  EXPECT_EQ(view.pending, 0);
  EXPECT_EQ(view.next_nonce, 1);
}

// Sender A: 1000 confirmed, one transfer of 500 + 10 waiting with nonce 1.
TEST_F(DevnodeLedgerTest, AdmissionRules) {
  ledger.mine(A);
  ledger.admit(transfer(A, B, 500, 10, 1));
  struct Case {
    const char* name;
    Transfer t;
    const char* error;  // nullptr: admitted
  };
  // The waiting transfer ties up 510 of A's 1000. With 481 + 10 the total is 1001, one too many;
  // with 480 + 10 it is exactly 1000. INT64_MAX + 10 overflows by itself, while (INT64_MAX - 10) +
  // 10 still fits and overflows only once the 510 is added. A fee of -1 is also below the minimum,
  // so its text shows that the sign is checked first.
  const Case cases[] = {
      {"zero amount", transfer(A, B, 0, 10, 2), "amount must be > 0"},
      {"negative amount", transfer(A, B, -5, 10, 2), "amount must be > 0"},
      {"fee below minimum", transfer(A, B, 1, 9, 2), "fee 9 is below the minimum fee 10"},
      {"negative fee", transfer(A, B, 1, -1, 2), "fee must be >= 0"},
      {"to self", transfer(A, A, 1, 10, 2), "recipient equals sender"},
      {"nonce already pending", transfer(A, B, 1, 10, 1), "bad nonce 1, expected nonce 2"},
      {"nonce skips ahead", transfer(A, B, 1, 10, 3), "bad nonce 3, expected nonce 2"},
      {"nonce zero", transfer(A, B, 1, 10, 0), "bad nonce 0, expected nonce 2"},
      {"one over the funds", transfer(A, B, 481, 10, 2),
       "insufficient funds: balance 1000, pending spends 510, needed 1001"},
      {"amount plus fee overflows", transfer(A, B, INT64_MAX, 10, 2), "amount plus fee overflows 64 bits"},
      {"pending spends push past 64 bits", transfer(A, B, INT64_MAX - 10, 10, 2),
       "amount plus fee plus pending spends overflows 64 bits"},
      {"unknown sender", transfer(C, B, 1, 10, 1), "insufficient funds: balance 0, pending spends 0, needed 11"},
      {"exactly the funds", transfer(A, B, 480, 10, 2), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each case, so that an admitted transfer cannot shift the nonce or the funds the
    // other cases count on.
    Ledger copy = ledger;
    if (c.error == nullptr) {
      EXPECT_NO_THROW(copy.admit(c.t));
      EXPECT_EQ(copy.mempool().size(), 2u);
      continue;
    }
    try {
      copy.admit(c.t);
      ADD_FAILURE() << "admitted";
    } catch (const Rejected& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(copy.mempool().size(), 1u);
  }
}

TEST_F(DevnodeLedgerTest, PendingReceiptsAreNotSpendable) {
  ledger.mine(A);
  ledger.admit(transfer(A, B, 300, 10, 1));
  // B's 300 is still pending and its balance 0, so the 110 needed is refused; once the next block
  // confirms the 300, the same transfer passes.
  EXPECT_THROW(ledger.admit(transfer(B, C, 100, 10, 1)), Rejected);
  ledger.mine(C);
  EXPECT_NO_THROW(ledger.admit(transfer(B, C, 100, 10, 1)));
}

TEST_F(DevnodeLedgerTest, RewardPastSixtyFourBitsLeavesTheLedgerAsItWas) {
  // The reward is 2^62. One block fits, but two make 2^63, one more than INT64_MAX.
  Ledger big(Policy{0, INT64_MAX / 2 + 1});
  big.mine(A);
  // Something must be waiting, or a failed mine that had already emptied the mempool would go
  // unnoticed.
  big.admit(transfer(A, B, 5, 0, 1));
  const Ledger before = big;
  try {
    big.mine(C);
    ADD_FAILURE() << "mined";
  } catch (const Rejected& e) {
    EXPECT_EQ(std::string(e.what()), "the supply after the block reward overflows 64 bits");
  }
  EXPECT_EQ(big.height(), 1);
  EXPECT_EQ(big.mempool(), before.mempool());
  EXPECT_EQ(big.account(A).balance, INT64_MAX / 2 + 1);
  EXPECT_EQ(big.account(C).balance, 0);
}

// Blocks 2 and 4 hold two of A's transfers, block 3 one; one waits.
TEST_F(DevnodeLedgerTest, ListingIsCutBetweenBlocksOnly) {
  ledger.mine(A);
  ledger.admit(transfer(A, B, 1, 10, 1));
  ledger.admit(transfer(A, B, 2, 10, 2));
  ledger.mine(C);
  ledger.admit(transfer(A, C, 3, 10, 3));
  ledger.mine(C);
  ledger.admit(transfer(A, B, 4, 10, 4));
  // C can pay because it mined blocks 2 and 3.
  ledger.admit(transfer(C, A, 5, 10, 1));
  ledger.mine(C);
  ledger.admit(transfer(A, B, 6, 10, 5));
  struct Case {
    std::string address;
    std::int64_t from;
    std::size_t limit;
    std::vector<std::int64_t> amounts;
    std::optional<std::int64_t> next;
  };
  // The last field is the height to continue from, or none on the final page. From 0 with limit 3,
  // blocks 2 and 3 fill the page and 4 comes next. B's page names 4 as well, since block 3 holds
  // nothing of B's. Waiting transfers join the final page even past the limit, as in 4, 5, 6 with
  // limit 1. C's rewards are not listed.
  const Case cases[] = {
      {A, 0, 1000, {1, 2, 3, 4, 5, 6}, std::nullopt},
      {A, 0, 3, {1, 2, 3}, 4},
      {A, 0, 2, {1, 2}, 3},
      {A, 0, 1, {1, 2}, 3},  // a block is never split
      {A, 3, 1, {3}, 4},
      {A, 4, 1, {4, 5, 6}, std::nullopt},
      {A, 5, 1, {6}, std::nullopt},
      {B, 0, 2, {1, 2}, 4},
      {C, 0, 1000, {3, 5}, std::nullopt},
      {std::string(128, 'd'), 0, 1000, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.substr(0, 1) + " from " + std::to_string(c.from) + " limit " + std::to_string(c.limit));
    const TransferList list = ledger.list_transfers(c.address, c.from, c.limit);
    std::vector<std::int64_t> amounts;
    for (const ListedTransfer& t : list.transfers) amounts.push_back(t.transfer.amount);
    EXPECT_EQ(amounts, c.amounts);
    EXPECT_EQ(list.next, c.next);
    if (!list.next && !list.transfers.empty()) {
      // On a final page only C ends with a mined transfer, one that has a height, because nothing
      // of C's is waiting.
      EXPECT_EQ(list.transfers.back().height.has_value(), c.address == C) << "the pending one comes last";
    }
  }
  EXPECT_EQ(ledger.list_transfers(A, 0, 1000).transfers[3].height, 4);
}

class DevnodeReplayTest : public DevnodeLedgerTest {
 protected:
  // Two blocks, the second with two transfers, and one transfer waiting.
  void SetUp() override {
    // After this A has 1000 - 310 - 210 = 480 and next nonce 3, and B has 500 with 60 of it tied
    // up.
    ledger.mine(A);
    ledger.admit(transfer(A, B, 300, 10, 1));
    ledger.admit(transfer(A, B, 200, 10, 2));
    ledger.mine(C);
    ledger.admit(transfer(B, C, 50, 10, 1));
  }

  // A replay of blocks and mempool must fail with a message containing error.
  void expect_refused(const std::vector<Block>& blocks, const std::vector<Transfer>& mempool,
                      const std::string& error) {
    try {
      Ledger::replay(ledger.policy(), blocks, mempool);
      ADD_FAILURE() << "replayed";
    } catch (const Rejected& e) {
      EXPECT_EQ(std::string(e.what()), error);
    }
  }

  // Needed after an edit, or replay would stop at the hash. Only the last block is edited, so no
  // later prev_hash has to follow.
  static void rehash(Block& b) { b.hash = block_hash(b); }
};

TEST_F(DevnodeReplayTest, RebuildsTheSameChain) {
  const Ledger copy = Ledger::replay(ledger.policy(), ledger.blocks(), ledger.mempool());
  EXPECT_EQ(copy.tip(), ledger.tip());
  EXPECT_EQ(copy.supply(), ledger.supply());
  EXPECT_EQ(copy.mempool(), ledger.mempool());
  for (const std::string& a : {A, B, C}) {
    SCOPED_TRACE(a.substr(0, 1));
    EXPECT_EQ(copy.account(a).balance, ledger.account(a).balance);
    EXPECT_EQ(copy.account(a).pending, ledger.account(a).pending);
    EXPECT_EQ(copy.account(a).next_nonce, ledger.account(a).next_nonce);
  }
}

// The minimum fee may have been raised since: stored transfers stay valid.
TEST_F(DevnodeReplayTest, IgnoresTheFeePolicyInForceNow) {
  // The stored fees of 10 are below this minimum and the stored rewards of 1000 differ from this
  // reward of 1, yet the chain is accepted.
  const Ledger copy = Ledger::replay(Policy{1000, 1}, ledger.blocks(), ledger.mempool());
  EXPECT_EQ(copy.mempool().size(), 1u);
  EXPECT_EQ(copy.policy().min_fee, 1000);
}

TEST_F(DevnodeReplayTest, RefusesBlocksThatDoNotAddUp) {
  const std::vector<Block> good = ledger.blocks();
  {
    SCOPED_TRACE("amount changed, hash kept");
    std::vector<Block> blocks = good;
    blocks[1].transfers[0].amount = 301;
    expect_refused(blocks, {}, "block 2: hash does not match the block's contents");
  }
  {
    SCOPED_TRACE("overdraft with a matching hash");
    std::vector<Block> blocks = good;
    // The first transfer leaves A 1000 - 310 = 690, less than 700 + 10.
    blocks[1].transfers[1].amount = 700;
    rehash(blocks[1]);
    expect_refused(blocks, {}, "block 2: transfer " + blocks[1].transfers[1].txid + ": insufficient funds");
  }
  {
    SCOPED_TRACE("nonce out of order with a matching hash");
    std::vector<Block> blocks = good;
    std::swap(blocks[1].transfers[0], blocks[1].transfers[1]);
    rehash(blocks[1]);
    expect_refused(blocks, {}, "block 2: transfer " + blocks[1].transfers[0].txid + ": bad nonce 2, expected nonce 1");
  }
  {
    SCOPED_TRACE("first block missing");
    // The text gives the block's place in the list first and the height it claims second.
    expect_refused({good[1]}, {}, "block 1: height is 2");
  }
  {
    SCOPED_TRACE("broken link");
    std::vector<Block> blocks = good;
    blocks[1].prev_hash = std::string(64, 'f');
    rehash(blocks[1]);
    expect_refused(blocks, {}, "block 2: previous hash does not match the chain");
  }
  {
    SCOPED_TRACE("waiting transfer with a used nonce");
    std::vector<Transfer> mempool = ledger.mempool();
    // B's waiting transfer is valid and takes place 1, so the bad one is number 2. Blocks used A's
    // nonces 1 and 2, hence the expected 3.
    mempool.push_back(transfer(A, C, 1, 10, 2));
    expect_refused(good, mempool, "mempool transfer 2: bad nonce 2, expected nonce 3");
  }
}

}  // namespace
}  // namespace talvorn::devnode
