#pragma once
// The send command's room: the transfer core builds, vouches for, signs and
// submits; key custody opens the key; the journal records each step.

#include <cstdint>
#include <optional>
#include <string>

#include "app/client_state.h"
#include "app/journal_recorder.h"
#include "app/key_custody.h"
#include "app/transfer_core.h"

namespace talvorn {

class SendFlow {
 public:
  SendFlow(ClientState& state, KeyCustody& custody)
      : _state(state), _custody(custody), _core(state), _recorder(state) {}

  // As WalletClient::send.
  std::string send(const std::string& to_addr, std::int64_t amount, std::optional<std::int64_t> fee,
                   std::optional<std::int64_t> start_nonce);

 private:
  ClientState& _state;
  KeyCustody& _custody;
  TransferCore _core;
  JournalRecorder _recorder;
};

}  // namespace talvorn
