/*
 * Keeps balances, nonces, mempool and blocks in step by checking each change before storing it. A
 * transfer enters through admit, which weighs it against the sender's confirmed balance and
 * waiting transfers, then records it in _mempool and its effect in _pending. Mining copies the
 * mempool into a block, and apply_block carries that into _accounts, _heights, _blocks and _supply
 * before both mempool structures are emptied. Stored data returns through restore_block and
 * restore_pending, which reuse apply_block and check_sequence; blocks go first, since pending
 * transfers are judged against confirmed accounts.
 */
#include "devnode/ledger.h"

#include <algorithm>
#include <utility>

namespace talvorn::devnode {
namespace {

// Throws instead of wrapping; what names the sum at the front of the message.
std::int64_t add(std::int64_t a, std::int64_t b, std::string_view what) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw Rejected(std::string(what) + " overflows 64 bits");
  return sum;
}

std::string str(std::int64_t value) { return std::to_string(value); }

// What no transfer may be, whatever the state or the fee policy.
void check_shape(const Transfer& t) {
  if (t.amount <= 0) throw Rejected("amount must be > 0");
  if (t.fee < 0) throw Rejected("fee must be >= 0");
  // A self-transfer would put two entries for one transfer into the same account's history and
  // pending positions.
  if (t.from == t.to) throw Rejected("recipient equals sender");
}

}  // namespace

Ledger::Ledger(Policy policy) : _policy(policy) {}

const Ledger::Account* Ledger::confirmed(std::string_view address) const {
  auto it = _accounts.find(address);
  return it == _accounts.end() ? nullptr : &it->second;
}

// An address with nothing waiting gets one shared zero entry, so a lookup never inserts into
// _pending.
const Ledger::Pending& Ledger::pending_of(std::string_view address) const {
  static const Pending NONE;
  auto it = _pending.find(address);
  return it == _pending.end() ? NONE : it->second;
}

// The sums cannot overflow: check_sequence admitted the transfer against
// the same sums.
void Ledger::add_pending(const Transfer& t) {
  Pending& sender = _pending[t.from];
  sender.spent += t.amount + t.fee;
  ++sender.count;
  // The size before the push_back below is the index the transfer will have, so both positions
  // must be taken first.
  sender.positions.push_back(_mempool.size());
  Pending& recipient = _pending[t.to];
  recipient.received += t.amount;
  recipient.positions.push_back(_mempool.size());
  _mempool.push_back(t);
}

void Ledger::check(const Transfer& transfer) const {
  check_shape(transfer);
  if (transfer.fee < _policy.min_fee) {
    throw Rejected("fee " + str(transfer.fee) + " is below the minimum fee " + str(_policy.min_fee));
  }
  check_sequence(transfer);
}

// Being ahead relaxes the nonce alone: with 5 expected, 7 passes and 4 is refused. Funds still
// count only what is in the mempool, not other transfers prepared but unsent.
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
  const Account* found = confirmed(transfer.from);
  // Copies the two numbers and leaves the history behind; an address never confirmed counts as
  // balance 0 and next nonce 1.
  const Account account = found == nullptr ? Account{} : Account{found->balance, found->next_nonce, {}};
  const Pending& pending = pending_of(transfer.from);
  // With a confirmed next nonce of 4 and two transfers waiting, which hold 4 and 5, the expected
  // nonce is 6.
  const std::int64_t expected = add(account.next_nonce, pending.count, "the sender's next nonce");
  if (transfer.nonce != expected && !(may_be_ahead && transfer.nonce > expected)) {
    throw Rejected("bad nonce " + str(transfer.nonce) + ", expected nonce " + str(expected));
  }
  // With balance 100 and 60 already pending, amount 30 plus fee 10 needs exactly 100 and passes; a
  // fee of 11 is refused.
  const std::int64_t needed =
      add(add(transfer.amount, transfer.fee, "amount plus fee"), pending.spent, "amount plus fee plus pending spends");
  if (needed > account.balance) {
    throw Rejected("insufficient funds: balance " + str(account.balance) + ", pending spends " + str(pending.spent) +
                   ", needed " + str(needed));
  }
}

void Ledger::admit(const Transfer& transfer) {
  check(transfer);
  add_pending(transfer);
}

// All or nothing, at a cost that depends on the block alone: the accounts
// it touches are worked out on copies, which replace the originals only
// when every transfer and the reward have been applied.
void Ledger::apply_block(Block block) {
  // The keys are views into block's own strings, so block must stay unmoved until the copies have
  // been written back.
  std::map<std::string_view, Account> touched;
  const auto account = [&](const std::string& address) -> Account& {
    auto [it, fresh] = touched.try_emplace(address);
    if (fresh) {
      if (const Account* known = confirmed(address)) it->second = {known->balance, known->next_nonce, {}};
    }
    return it->second;
  };
  std::int64_t fees = 0;
  for (const Transfer& t : block.transfers) {
    // This reference stays valid when the recipient is inserted below, because std::map does not
    // move its elements.
    Account& sender = account(t.from);
    if (t.nonce != sender.next_nonce) {
      throw Rejected("transfer " + t.txid + ": bad nonce " + str(t.nonce) + ", expected nonce " +
                     str(sender.next_nonce));
    }
    const std::int64_t cost = add(t.amount, t.fee, "amount plus fee");
    if (cost > sender.balance) throw Rejected("transfer " + t.txid + ": insufficient funds");
    sender.balance -= cost;
    sender.next_nonce = add(sender.next_nonce, 1, "the sender's next nonce");
    Account& recipient = account(t.to);
    // Credited at once, so a later transfer in the same block may spend it; check_sequence is
    // stricter and ignores such receipts.
    recipient.balance = add(recipient.balance, t.amount, "the recipient's balance");
    fees = add(fees, t.fee, "the block's fees");
  }
  // Only the reward adds to the supply. For amount 100 and fee 10, the sender loses 110, the
  // recipient gains 100 and the miner gets the 10.
  const std::int64_t supply = add(_supply, block.reward, "the supply after the block reward");
  // If the miner also sent or received in this block, this is the same copy, already holding those
  // changes.
  Account& miner = account(block.miner);
  miner.balance = add(miner.balance, add(block.reward, fees, "reward plus fees"), "the miner's balance");
  // No rule can refuse the block from here on. The fields are assigned one by one so that the
  // account's transfer history survives.
  for (const auto& [address, changed] : touched) {
    Account& kept = _accounts[std::string(address)];
    kept.balance = changed.balance;
    kept.next_nonce = changed.next_nonce;
  }
  for (std::size_t i = 0; i < block.transfers.size(); ++i) {
    const Transfer& t = block.transfers[i];
    _accounts[t.from].transfers.push_back({block.height, i});
    _accounts[t.to].transfers.push_back({block.height, i});  // never the sender: check_shape
    // try_emplace keeps the earlier height when a txid is already recorded.
    _heights.try_emplace(t.txid, block.height);
  }
  _supply = supply;
  _blocks.push_back(std::move(block));
}

Block Ledger::next_block(const std::string& miner) const {
  Block block{height() + 1, "", std::string(tip()), miner, _policy.reward, _mempool};
  add(_supply, block.reward, "the supply after the block reward");  // the one way the block can fail
  // Computed last, because the hash covers the other fields.
  block.hash = block_hash(block);
  return block;
}

// Empties the whole mempool, so nothing may be admitted between next_block and this call: it would
// vanish unconfirmed. If apply_block throws, the mempool is untouched.
const Block& Ledger::add_block(Block block) {
  apply_block(std::move(block));
  _mempool.clear();
  _pending.clear();
  return _blocks.back();
}

const Block& Ledger::mine(const std::string& miner) { return add_block(next_block(miner)); }

AccountView Ledger::account(std::string_view address) const {
  const Account* account = confirmed(address);
  const Pending& pending = pending_of(address);
  const std::int64_t balance = account == nullptr ? 0 : account->balance;
  const std::int64_t next_nonce = account == nullptr ? 1 : account->next_nonce;
  // Both sums are parts of the supply, so their difference fits.
  return {balance, pending.received - pending.spent, add(next_nonce, pending.count, "the account's next nonce")};
}

Ledger::TransferPlace Ledger::find_transfer(std::string_view txid) const {
  if (auto it = _heights.find(std::string(txid)); it != _heights.end()) {
    return {TransferPlace::State::CONFIRMED, it->second};
  }
  for (const Transfer& t : _mempool) {
    if (t.txid == txid) return {TransferPlace::State::PENDING, 0};
  }
  return {};
}

TransferList Ledger::list_transfers(std::string_view address, std::int64_t from_height, std::size_t limit) const {
  TransferList list;
  if (const Account* account = confirmed(address)) {
    const std::vector<TransferRef>& refs = account->transfers;
    // Binary search works because blocks are applied in height order, leaving each history sorted
    // by height.
    auto it = std::lower_bound(refs.begin(), refs.end(), from_height,
                               [](const TransferRef& ref, std::int64_t height) { return ref.height < height; });
    while (it != refs.end()) {
      const auto block_end =
          std::find_if(it, refs.end(), [&](const TransferRef& ref) { return ref.height != it->height; });
      const auto in_block = static_cast<std::size_t>(block_end - it);
      // The first block is taken whatever its size, so every call makes progress. With limit 1000
      // and 600 transfers each at heights 5 and 7, the first call returns 600 and next 7; asking
      // from 7 gives the rest.
      if (!list.transfers.empty() && list.transfers.size() + in_block > limit) {
        list.next = it->height;
        return list;
      }
      // Heights start at 1 and have no gaps, so block h sits at index h - 1.
      const Block& block = _blocks[static_cast<std::size_t>(it->height - 1)];
      for (; it != block_end; ++it) list.transfers.push_back({block.transfers[it->position], it->height});
    }
  }
  // Looked up separately from the confirmed account, so an address known only to the mempool is
  // still listed.
  auto pending = _pending.find(address);
  if (pending != _pending.end()) {
    for (std::size_t position : pending->second.positions) list.transfers.push_back({_mempool[position], {}});
  }
  return list;
}

void Ledger::restore_block(Block block) {
  try {
    if (block.height != height() + 1) throw Rejected("height is " + str(block.height));
    if (block.prev_hash != tip()) throw Rejected("previous hash does not match the chain");
    if (block.hash != block_hash(block)) throw Rejected("hash does not match the block's contents");
    if (block.reward < 0) throw Rejected("reward is negative");
    // apply_block does not test signs or self-transfers itself, so stored transfers must pass this
    // first.
    for (const Transfer& t : block.transfers) check_shape(t);
    apply_block(std::move(block));
  } catch (const Rejected& e) {
    // apply_block appends the block as its last step, so after a refusal height() + 1 still names
    // the block that failed.
    throw Rejected("block " + str(height() + 1) + ": " + e.what());
  }
}

void Ledger::restore_pending(const Transfer& transfer) {
  try {
    check_shape(transfer);
    check_sequence(transfer);
  } catch (const Rejected& e) {
    // Numbered from 1: the transfers restored so far plus this one.
    throw Rejected("mempool transfer " + std::to_string(_mempool.size() + 1) + ": " + e.what());
  }
  add_pending(transfer);
}

Ledger Ledger::replay(Policy policy, std::vector<Block> blocks, const std::vector<Transfer>& mempool) {
  Ledger ledger(policy);
  for (Block& block : blocks) ledger.restore_block(std::move(block));
  for (const Transfer& t : mempool) ledger.restore_pending(t);
  return ledger;
}

}  // namespace talvorn::devnode
