#pragma once
// The ledger shared by all connections: one mutex around it, and every change
// saved before it becomes visible, so a reply that reports a change is only
// sent once the change is durable.

#include <functional>
#include <mutex>
#include <utility>

#include "devnode/ledger.h"

namespace talvorn::devnode {

// Makes a changed ledger durable; throws to refuse the change.
using PersistFn = std::function<void(const Ledger&)>;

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

  // Runs fn on a copy of the ledger and, once the copy is saved, makes it the
  // current one. When fn or the save throws, the ledger is left as it was
  // and the exception propagates.
  template <typename Fn>
  auto change(Fn&& fn) {
    std::lock_guard lock(_mutex);
    Ledger next = _ledger;
    auto result = fn(next);
    if (_persist) _persist(next);
    _ledger = std::move(next);
    return result;
  }

 private:
  mutable std::mutex _mutex;
  Ledger _ledger;
  PersistFn _persist;
};

}  // namespace talvorn::devnode
