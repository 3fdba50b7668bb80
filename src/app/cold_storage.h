#pragma once
// Cold storage: a watch-only wallet on a networked machine prepares and
// submits, the full wallet on one that never touches a network signs. Only
// public data and signatures cross, in transaction files.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/client_state.h"
#include "app/journal_reader.h"
#include "app/journal_recorder.h"
#include "app/key_custody.h"
#include "app/transfer_core.h"
#include "storage/transaction_file.h"

namespace talvorn {

class ColdStorage {
 public:
  ColdStorage(ClientState& state, KeyCustody& custody)
      : _state(state), _custody(custody), _core(state), _recorder(state), _reader(state) {}

  // As the WalletClient operations of the same names.
  WalletRecord export_watch_only(const std::string& path, bool force);
  TransactionFile prepare_transaction(const std::string& to_addr, std::int64_t amount, std::optional<std::int64_t> fee,
                                      std::optional<std::int64_t> start_nonce, const std::string& out, bool force);
  TransactionFile sign_transaction(const std::string& path, const std::string& out, bool force,
                                   const std::function<void(const TransactionFile&, bool proved)>& approve);
  std::string submit_transaction(const std::string& path);

 private:
  ClientState& _state;
  KeyCustody& _custody;
  TransferCore _core;
  JournalRecorder _recorder;
  JournalReader _reader;
};

}  // namespace talvorn
