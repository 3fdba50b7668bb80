#include "app/client_state.h"

#include <algorithm>

#include "common/errors.h"

namespace talvorn {

void ClientState::warn_once(const std::string& warning) {
  if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(warning);
}

void ClientState::warn_about_journal(const std::string& warning) {
  if (journal_warned) return;
  journal_warned = true;
  warnings.push_back(warning);
}

void ClientState::note(const SaveOutcome& outcome) {
  if (!outcome.warning.empty()) warnings.push_back(outcome.warning);
}

void ClientState::say(const std::string& line) const {
  if (on_note) on_note("note: " + line);
}

void ClientState::hold_write_lock(bool create_parents) {
  if (!write_lock) write_lock.emplace(store.lock_for_write(create_parents, lock_wait));
}

void ClientState::hold_write_lock(const std::string& target) {
  if (!write_lock) write_lock.emplace(store.lock_for_write(target, true, lock_wait));
}

WalletRecord ClientState::load_wallet() {
  WalletRecord wallet = store.load();
  rpc.refuse_lines_holding(wallet.private_key);
  return wallet;
}

void ClientState::require_key(const WalletRecord& record) const {
  if (record.watch_only) {
    throw WalletError("wallet is watch-only and holds no private key: " + store.path +
                      " (it prepares with preparetx and submits with submittx what the full wallet signs offline "
                      "with signtx)");
  }
}

}  // namespace talvorn
