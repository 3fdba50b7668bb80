/*
 * Decides which transfers may wait and turns the waiting ones into blocks, keeping balances,
 * nonces and the supply consistent. Admission weighs a transfer against the sender's confirmed
 * account and its waiting transfers, which are summed from the mempool at each check rather than
 * stored. Mining and replay both go through apply_block, which tests nonces and funds again. A
 * broken rule surfaces as a Rejected exception, thrown before the accounts change.
 */
#include "devnode/ledger.h"

#include <utility>

namespace talvorn::devnode {
namespace {

// Signed overflow is undefined in C++, so the builtin detects it and the sum is refused instead of
// wrapping; what names the sum in the message.
std::int64_t add(std::int64_t a, std::int64_t b, std::string_view what) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw Rejected(std::string(what) + " overflows 64 bits");
  return sum;
}

std::string str(std::int64_t value) { return std::to_string(value); }

// The mempool's effect on one account.
struct Pending {
  std::int64_t spent = 0;  // amounts and fees of its transfers
  std::int64_t received = 0;
  std::int64_t count = 0;  // its transfers, each holding the next nonce
};

// Walks the whole mempool, so the cost of a check grows with the number of waiting transfers.
Pending pending_of(const std::vector<Transfer>& mempool, std::string_view address) {
  Pending p;
  for (const Transfer& t : mempool) {
    if (t.from == address) {
      p.spent = add(p.spent, add(t.amount, t.fee, "amount plus fee"), "pending spends");
      ++p.count;
    }
    if (t.to == address) p.received = add(p.received, t.amount, "pending receipts");
  }
  return p;
}

// What no transfer may be, whatever the state or the fee policy.
void check_shape(const Transfer& t) {
  // A negative amount would credit the sender and debit the recipient in apply_block, which does
  // not test for it.
  if (t.amount <= 0) throw Rejected("amount must be > 0");
  if (t.fee < 0) throw Rejected("fee must be >= 0");
  if (t.from == t.to) throw Rejected("recipient equals sender");
}

}  // namespace

Ledger::Ledger(Policy policy) : _policy(policy) {}

Ledger::Account Ledger::confirmed(std::string_view address) const {
  // An address never seen reads as balance 0 and next nonce 1, and no entry is created for it.
  auto it = _accounts.find(address);
  return it == _accounts.end() ? Account{} : it->second;
}

void Ledger::check(const Transfer& transfer) const {
  check_shape(transfer);
  if (transfer.fee < _policy.min_fee) {
    throw Rejected("fee " + str(transfer.fee) + " is below the minimum fee " + str(_policy.min_fee));
  }
  check_sequence(transfer);
}

void Ledger::check_build(const Transfer& transfer) const {
  check_shape(transfer);
  if (transfer.fee < _policy.min_fee) {
    throw Rejected("fee " + str(transfer.fee) + " is below the minimum fee " + str(_policy.min_fee));
  }
  check_sequence(transfer, true);
}

// The sender's next nonce and funds, counting its transfers already waiting.
// Receipts still in the mempool are not spendable: only confirmed balance is.
void Ledger::check_sequence(const Transfer& transfer, bool may_be_ahead) const {
  const Account account = confirmed(transfer.from);
  const Pending pending = pending_of(_mempool, transfer.from);
  const std::int64_t expected = add(account.next_nonce, pending.count, "the sender's next nonce");
  // With a confirmed next nonce of 5 and two transfers waiting, expected is 7: check takes 7
  // alone, check_build also takes 9, and both refuse 6.
  if (transfer.nonce != expected && !(may_be_ahead && transfer.nonce > expected)) {
    throw Rejected("bad nonce " + str(transfer.nonce) + ", expected nonce " + str(expected));
  }
  const std::int64_t needed =
      add(add(transfer.amount, transfer.fee, "amount plus fee"), pending.spent, "amount plus fee plus pending spends");
  // With balance 100 and 60 already pending, an amount of 30 with fee 10 needs exactly 100 and
  // passes; a fee of 11 is refused.
  if (needed > account.balance) {
    throw Rejected("insufficient funds: balance " + str(account.balance) + ", pending spends " + str(pending.spent) +
                   ", needed " + str(needed));
  }
}

void Ledger::admit(Transfer transfer) {
  // Must come before the push: check counts the sender's waiting transfers, so a transfer already
  // in the mempool would count against itself.
  check(transfer);
  _mempool.push_back(std::move(transfer));
}

// All or nothing: the accounts are updated on a copy that replaces the
// originals only when every transfer and the reward have been applied.
void Ledger::apply_block(Block block) {
  auto accounts = _accounts;
  std::int64_t fees = 0;
  for (const Transfer& t : block.transfers) {
    Account& sender = accounts[t.from];
    if (t.nonce != sender.next_nonce) {
      throw Rejected("transfer " + t.txid + ": bad nonce " + str(t.nonce) + ", expected nonce " +
                     str(sender.next_nonce));
    }
    const std::int64_t cost = add(t.amount, t.fee, "amount plus fee");
    // The balance here includes receipts from earlier transfers in the same block, so this test is
    // looser than check_sequence, which counts confirmed funds alone. The order of transfers in a
    // block therefore matters.
    if (cost > sender.balance) throw Rejected("transfer " + t.txid + ": insufficient funds");
    sender.balance -= cost;
    sender.next_nonce = add(sender.next_nonce, 1, "the sender's next nonce");
    Account& recipient = accounts[t.to];
    recipient.balance = add(recipient.balance, t.amount, "the recipient's balance");
    fees = add(fees, t.fee, "the block's fees");
  }
  // Fees only move between accounts, so the reward alone raises the supply. As no balance is
  // negative, none exceeds the supply, and a supply that fits in 64 bits keeps every balance
  // within them.
  const std::int64_t supply = add(_supply, block.reward, "the supply after the block reward");
  Account& miner = accounts[block.miner];
  miner.balance = add(miner.balance, add(block.reward, fees, "reward plus fees"), "the miner's balance");
  _accounts = std::move(accounts);
  _supply = supply;
  _blocks.push_back(std::move(block));
}

const Block& Ledger::mine(const std::string& miner) {
  // The hash starts empty and is filled in next, as block_hash covers the other fields. The first
  // block gets height 1.
  Block block{height() + 1, "", std::string(tip()), miner, _policy.reward, _mempool};
  block.hash = block_hash(block);
  apply_block(std::move(block));
  // Reached only when apply_block succeeds, so after a refusal the transfers are still waiting.
  _mempool.clear();
  // The reference points into _blocks and may dangle once another block is appended.
  return _blocks.back();
}

AccountView Ledger::account(std::string_view address) const {
  const Account account = confirmed(address);
  const Pending pending = pending_of(_mempool, address);
  // Both sums are parts of the supply, so their difference fits.
  return {account.balance, pending.received - pending.spent,
          add(account.next_nonce, pending.count, "the account's next nonce")};
}

// Searches blocks from the oldest on and then the mempool, comparing txids one by one; height
// stays 0 unless the transfer is confirmed.
Ledger::TransferPlace Ledger::find_transfer(std::string_view txid) const {
  for (const Block& block : _blocks) {
    for (const Transfer& t : block.transfers) {
      if (t.txid == txid) return {TransferPlace::State::CONFIRMED, block.height};
    }
  }
  for (const Transfer& t : _mempool) {
    if (t.txid == txid) return {TransferPlace::State::PENDING, 0};
  }
  return {};
}

Ledger Ledger::replay(Policy policy, const std::vector<Block>& blocks, const std::vector<Transfer>& mempool) {
  Ledger ledger(policy);
  for (const Block& block : blocks) {
    const std::string where = "block " + str(ledger.height() + 1) + ": ";
    try {
      if (block.height != ledger.height() + 1) throw Rejected("height is " + str(block.height));
      if (block.prev_hash != ledger.tip()) throw Rejected("previous hash does not match the chain");
      // A matching hash only shows that the block agrees with itself, so the reward and the shape
      // of its transfers are still tested below, before apply_block relies on them.
      if (block.hash != block_hash(block)) throw Rejected("hash does not match the block's contents");
      if (block.reward < 0) throw Rejected("reward is negative");
      for (const Transfer& t : block.transfers) check_shape(t);
      ledger.apply_block(block);
    } catch (const Rejected& e) {
      throw Rejected(where + e.what());
    }
  }
  for (std::size_t i = 0; i < mempool.size(); ++i) {
    try {
      check_shape(mempool[i]);
      // Calls check_sequence directly because check would also apply the minimum fee. Each
      // transfer joins the mempool before the next is tested, so a sender's second one must carry
      // the following nonce.
      ledger.check_sequence(mempool[i]);
    } catch (const Rejected& e) {
      throw Rejected("mempool transfer " + std::to_string(i + 1) + ": " + e.what());
    }
    ledger._mempool.push_back(mempool[i]);
  }
  return ledger;
}

}  // namespace talvorn::devnode
