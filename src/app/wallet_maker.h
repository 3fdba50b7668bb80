#pragma once
// Making a wallet file (createwallet, restorewallet): the checks of a new
// key pair, its sealing, and the replacement of a file that stands at the
// path, which is kept beside it with its payment journal.

#include <functional>
#include <string>

#include "app/client_state.h"
#include "app/key_custody.h"

namespace talvorn {

class WalletMaker {
 public:
  WalletMaker(ClientState& state, KeyCustody& custody) : _state(state), _custody(custody) {}

  // Checks and saves a new record made by make_keys, as
  // WalletClient::create and create_from_seed describe.
  WalletRecord create(bool force, bool encrypt, const std::function<WalletRecord()>& make_keys,
                      const std::function<void()>& before_save);
  // As WalletClient::refuse_existing_wallet, at the target the store
  // resolved.
  static void refuse_existing_at(const WalletStore& store, const std::string& target, bool force);

 private:
  // Under the writer lock: keeps the file that record replaces, with its
  // payment journal, saves record, and says where the old file is kept; a
  // file of the same key is not kept, and gives record its pinned scheme
  // instead. A save that fails removes the copy again, unsaid: nothing was
  // replaced. The old key is in one file or both at every moment, each
  // with its journal.
  void _save_replacing(WalletRecord& record);
  void _say_replaced(const ReplacedWallet& replaced);

  ClientState& _state;
  KeyCustody& _custody;
};

}  // namespace talvorn
