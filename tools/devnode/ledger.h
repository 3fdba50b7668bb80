#pragma once
// The chain's state and its rules: confirmed accounts, the blocks, and the
// mempool of accepted transfers waiting for the next block. Pure: no I/O, no
// locking, no clock; the caller serialises access (see chain.h).
//
// Invariant: the sum of all balances (the supply) fits in 64 bits, and the
// mempool replayed in order on the confirmed accounts never overdraws or
// skips a nonce, so mining it cannot fail.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "devnode/chain_types.h"

namespace talvorn::devnode {

// A request that the chain's rules refuse. The message is the reply's text
// after "error: "; it mentions "nonce" only when the nonce is what is wrong,
// since the wallet retries with the next nonce on exactly those replies.
class Rejected : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Policy {
  std::int64_t min_fee = 10;
  std::int64_t reward = 50000;
};

struct AccountView {
  std::int64_t balance = 0;     // confirmed
  std::int64_t pending = 0;     // net effect of the mempool: received minus sent and fees
  std::int64_t next_nonce = 1;  // the nonce the next new transfer must carry
};

// A transfer as listtransfers shows it: confirmed at height, or pending.
struct ListedTransfer {
  Transfer transfer;
  std::optional<std::int64_t> height;  // nullopt: in the mempool
};

struct TransferList {
  std::vector<ListedTransfer> transfers;
  std::optional<std::int64_t> next;  // the height to ask from for the rest; nullopt: complete
};

class Ledger {
 public:
  explicit Ledger(Policy policy = {});

  // Rebuilds a ledger from stored blocks and mempool, checking every hash,
  // link, nonce and balance; throws Rejected naming the block or transfer.
  // The fee policy is not applied: the stored transfers were accepted under
  // the policy in force at the time.
  static Ledger replay(Policy policy, std::vector<Block> blocks, const std::vector<Transfer>& mempool);
  // replay one piece at a time, for a reader that streams a stored chain:
  // every block first, in order, then the mempool. After a throw the ledger
  // is only fit to be dropped.
  void restore_block(Block block);
  void restore_pending(const Transfer& transfer);

  // Throws Rejected unless the transfer may join the mempool now: amount > 0,
  // fee at least the minimum, a recipient other than the sender, the
  // sender's next nonce, and funds for it on top of the sender's pending
  // transfers.
  void check(const Transfer& transfer) const;
  // As check, for a transfer being prepared rather than admitted: its nonce
  // may also be ahead of the sender's next nonce, so that a wallet can
  // prepare several transfers before the first is sent. Only the next
  // nonce is admitted; a nonce already used is refused here too.
  void check_build(const Transfer& transfer) const;
  // check, then appends to the mempool.
  void admit(const Transfer& transfer);

  // Confirms the mempool in a new block paying the reward and the fees to
  // miner; throws Rejected (leaving the ledger as it was) when the reward
  // would take the supply past 64 bits.
  const Block& mine(const std::string& miner);
  // mine in two steps, so that the block can be saved between them:
  // next_block makes it (throwing as mine does) and changes nothing;
  // add_block confirms a block that next_block just made.
  Block next_block(const std::string& miner) const;
  const Block& add_block(Block block);

  AccountView account(std::string_view address) const;

  // Where the transfer txid is: in a block (its height), in the mempool, or
  // nowhere the node knows of.
  struct TransferPlace {
    enum class State { CONFIRMED, PENDING, UNKNOWN } state = State::UNKNOWN;
    std::int64_t height = 0;
  };
  TransferPlace find_transfer(std::string_view txid) const;

  // The transfers to or from address in blocks at or above from_height,
  // oldest first, then the pending ones. At most limit confirmed ones, cut
  // only between blocks (a block is never split, so one block may give
  // more); when cut, next says where to go on and the pending ones are left
  // for the last part.
  TransferList list_transfers(std::string_view address, std::int64_t from_height, std::size_t limit) const;

  const Policy& policy() const { return _policy; }
  std::int64_t height() const { return static_cast<std::int64_t>(_blocks.size()); }
  std::string_view tip() const { return _blocks.empty() ? NO_BLOCK_HASH : std::string_view(_blocks.back().hash); }
  std::int64_t supply() const { return _supply; }
  const std::vector<Block>& blocks() const { return _blocks; }
  const std::vector<Transfer>& mempool() const { return _mempool; }

 private:
  // Where a confirmed transfer is: _blocks[height - 1].transfers[position].
  struct TransferRef {
    std::int64_t height = 0;
    std::size_t position = 0;
  };
  // The index that balances and listings are answered from.
  struct Account {
    std::int64_t balance = 0;
    std::int64_t next_nonce = 1;
    std::vector<TransferRef> transfers;  // to or from the account, oldest first
  };
  // The mempool's effect on one account, kept as transfers are admitted.
  struct Pending {
    std::int64_t spent = 0;  // amounts and fees of its transfers
    std::int64_t received = 0;
    std::int64_t count = 0;              // its transfers, each holding the next nonce
    std::vector<std::size_t> positions;  // its transfers in _mempool
  };

  const Account* confirmed(std::string_view address) const;
  const Pending& pending_of(std::string_view address) const;
  void check_sequence(const Transfer& transfer, bool may_be_ahead = false) const;
  void apply_block(Block block);
  void add_pending(const Transfer& transfer);

  Policy _policy;
  std::map<std::string, Account, std::less<>> _accounts;
  std::map<std::string, Pending, std::less<>> _pending;
  std::unordered_map<std::string, std::int64_t> _heights;  // each confirmed txid's block, the first if in two
  std::vector<Block> _blocks;
  std::vector<Transfer> _mempool;
  std::int64_t _supply = 0;
};

}  // namespace talvorn::devnode
