#pragma once
// The ledger shared by all connections: one mutex around it, and every change
// saved before it becomes visible, so a reply that reports a change is only
// sent once the change is durable.

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "devnode/ledger.h"

namespace talvorn::devnode {

// One change, as the state log records it: a transfer accepted into the
// mempool, or a block mined from it (exactly one is set).
struct Change {
  const Transfer* accepted = nullptr;
  const Block* mined = nullptr;
};

// Makes a change durable before it is applied; throws to refuse it.
using PersistFn = std::function<void(const Change&)>;

class Chain {
 public:
  // Without persist, the chain lives in memory only.
  explicit Chain(Ledger ledger, PersistFn persist = nullptr)
      : _ledger(std::move(ledger)), _persist(std::move(persist)) {}

  // Runs fn on the current ledger under the lock and returns its result, which
  // must not refer into the ledger.
  template <typename Fn>
  auto read(Fn&& fn) const {
    std::lock_guard lock(_mutex);
    return fn(std::as_const(_ledger));
  }

  // Admits the transfer once it is saved; returns the mempool's size then.
  // When the checks or the save throw, the ledger is left as it was and the
  // exception propagates. The cost does not depend on the chain's length.
  std::size_t admit(const Transfer& transfer) {
    std::lock_guard lock(_mutex);
    _ledger.check(transfer);
    if (_persist) _persist({&transfer, nullptr});
    _ledger.admit(transfer);
    return _ledger.mempool().size();
  }

  // Mines the mempool into a block once the block is saved, as admit does;
  // returns a copy of the block.
  Block mine(const std::string& miner) {
    std::lock_guard lock(_mutex);
    Block block = _ledger.next_block(miner);
    if (_persist) _persist({nullptr, &block});
    return _ledger.add_block(std::move(block));
  }

 private:
  mutable std::mutex _mutex;
  Ledger _ledger;
  PersistFn _persist;
};

}  // namespace talvorn::devnode
