#include "app/wallet_maker.h"

#include "common/address.h"
#include "common/constants.h"
#include "common/errors.h"
#include "storage/payment_journal.h"

namespace talvorn {

void WalletMaker::refuse_existing_at(const WalletStore& store, const std::string& target, bool force) {
  if (WalletStore::exists_at(target) && !force) {
    throw WalletError("wallet already exists: " + store.path + " (pass --force to overwrite)");
  }
  // Refused before any key is made; without force the save refuses it.
  if (force && is_other_than_a_file(target)) throw WalletError("wallet file " + store.path + " is not a regular file");
}

void WalletMaker::_save_replacing(WalletRecord& record) {
  const ReplacedWallet replaced = _state.store.keep_replaced(record, _state.lock());
  // A wallet restored over itself keeps what it has seen proved: dropping
  // the pin would let the next node that names no scheme be trusted again.
  if (!record.sign_hash_scheme) record.sign_hash_scheme = replaced.same_key_scheme;
  const PaymentJournal journal(journal_path_for(_state.lock().target()));
  bool journal_kept = false;
  SaveOutcome saved;
  try {
    // The kept wallet takes its payments along, on disk before the new
    // wallet takes the path: a crash in between leaves the old wallet with
    // its journal, and the kept copy with the same.
    journal_kept = !replaced.kept_at.empty() && journal.share_with(replaced.kept_at);
    saved = _state.store.save(record, _state.lock());
  } catch (...) {
    // Nothing was replaced: the wallet file still holds the old key and its
    // journal, and a copy beside it would say otherwise.
    _state.store.forget_kept(replaced, _state.lock());
    if (journal_kept && !WalletStore::exists_at(replaced.kept_at)) journal.unshare_with(replaced.kept_at);
    throw;
  }
  _state.note(saved);
  // The kept copy has the old key's journal now; the new key starts its
  // own. Left behind by a crash, the old name's lines are another key's,
  // which history does not show.
  if (journal_kept) journal.release();
  _say_replaced(replaced);
}

void WalletMaker::_say_replaced(const ReplacedWallet& replaced) {
  std::string line;
  if (!replaced.kept_at.empty() && !replaced.address.empty()) {
    line = "the replaced wallet (address " + replaced.address + ") is kept at " + replaced.kept_at;
  } else if (!replaced.kept_at.empty()) {
    line = "the replaced file is kept at " + replaced.kept_at +
           " (it could not be read as a wallet: " + replaced.unreadable + ")";
  } else if (!replaced.address.empty()) {
    line = "the replaced wallet held this same key (address " + replaced.address + "): no copy was kept";
  }
  if (!line.empty()) _state.say(line);
}

WalletRecord WalletMaker::create(bool force, bool encrypt, const std::function<WalletRecord()>& make_keys,
                                 const std::function<void()>& before_save) {
  // Resolved once: the checks, the lock and the save all reach this file.
  const std::string target = _state.store.resolve();
  refuse_existing_at(_state.store, target, force);
  WalletRecord record = make_keys();
  if (record.algorithm != ML_DSA_87) throw WalletError("wallet keygen must be ml-dsa-87");
  if (derive_address(record.public_key) != record.address) throw WalletError("generated address/pubkey mismatch");
  // Sealed before the lock is taken: nobody waits while the user types.
  if (encrypt) _custody.seal_into(record, record.private_key);
  if (before_save) before_save();
  _state.hold_write_lock(target);
  refuse_existing_at(_state.store, target, force);  // another createwallet may have finished meanwhile
  _save_replacing(record);
  return record;
}

}  // namespace talvorn
