/*
 * Warnings gather in outcome until the run ends, while notes go out at once; a command that stores
 * what it loads takes the writer lock before load_wallet.
 */
#include "app/client_state.h"

#include <algorithm>

#include "common/errors.h"

namespace talvorn {

void ClientState::warn_once(const std::string& warning) {
  if (std::find(outcome.warnings.begin(), outcome.warnings.end(), warning) == outcome.warnings.end())
    outcome.warnings.push_back(warning);
}

void ClientState::warn_about_journal(const std::string& warning) {
  // Unlike warn_once, this goes by the flag and not the text: a second journal warning is dropped
  // even if worded differently.
  if (journal_warned) return;
  journal_warned = true;
  outcome.warnings.push_back(warning);
}

void ClientState::note(const SaveOutcome& saved) {
  if (!saved.warning.empty()) outcome.warnings.push_back(saved.warning);
}

void ClientState::say(const std::string& line) const {
  // Calling an empty std::function would throw, so without a sink the line is dropped.
  if (settings.on_note) settings.on_note("note: " + line);
}

void ClientState::hold_write_lock(bool create_parents) {
  if (!write_lock) write_lock.emplace(store.lock_for_write(create_parents, settings.lock_wait));
}

void ClientState::hold_write_lock(const std::string& target) {
  // Both overloads fill the same optional: once either has locked, a later target is ignored.
  if (!write_lock) write_lock.emplace(store.lock_for_write(target, true, settings.lock_wait));
}

WalletRecord ClientState::load_wallet() {
  WalletRecord wallet = store.load();
  // Armed before the record is returned, so no caller holds the key while the channel is
  // unguarded.
  rpc.refuse_lines_holding(wallet.private_key);
  return wallet;
}

void ClientState::require_key(const WalletRecord& record) const {
  // A sealed wallet passes here; its key is opened later.
  if (record.watch_only) {
    throw WalletError("wallet is watch-only and holds no private key: " + store.path +
                      " (it prepares with preparetx and submits with submittx what the full wallet signs offline "
                      "with signtx)");
  }
}

}  // namespace talvorn
