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
      : ledger_(std::move(ledger)), persist_(std::move(persist)) {}

  // Runs fn on the current ledger under the lock and returns its result, which
  // must not refer into the ledger.
  template <typename Fn>
  auto read(Fn&& fn) const {
    std::lock_guard lock(mutex_);
    return fn(std::as_const(ledger_));
  }

  // Runs fn on a copy of the ledger and, once the copy is saved, makes it the
  // current one. When fn or the save throws, the ledger is left as it was
  // and the exception propagates.
  template <typename Fn>
  auto change(Fn&& fn) {
    std::lock_guard lock(mutex_);
    Ledger next = ledger_;
    auto result = fn(next);
    if (persist_) persist_(next);
    ledger_ = std::move(next);
    return result;
  }

 private:
  mutable std::mutex mutex_;
  Ledger ledger_;
  PersistFn persist_;
};

}  // namespace talvorn::devnode
