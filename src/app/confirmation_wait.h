#pragma once
// Waiting for a transfer's confirmations: the node's gettransfer polled with
// a bounded back-off until the block that holds the transfer is deep enough
// under the tip (getinfo's height), or the time is up. A confirmation seen
// is recorded in the payment journal.

#include <chrono>
#include <cstdint>
#include <string>

#include "app/client_state.h"

namespace talvorn {

struct WaitRequest {
  std::string txid;
  std::int64_t confirmations = 1;
  std::chrono::milliseconds timeout{DEFAULT_WAIT_TIMEOUT_SECONDS * 1000};
  // The node accepted the transfer in this run (send, submittx): one it
  // then does not know is not paid again blindly either.
  bool accepted_here = false;
};

struct WaitOutcome {
  enum class State { CONFIRMED, PENDING, UNKNOWN };
  State state = State::PENDING;
  std::int64_t height = 0;         // the transfer's block, once confirmed
  std::int64_t confirmations = 0;  // tip height - height + 1
};

class ConfirmationWait {
 public:
  explicit ConfirmationWait(ClientState& state) : _state(state) {}

  // Polls until the transfer has request.confirmations, the node says it
  // does not know it (UNKNOWN, at once), or request.timeout has passed
  // (PENDING, or CONFIRMED with fewer confirmations: the outcome says how
  // many). Unless confirmed enough, the run's outcome says why
  // (RunOutcome::not_confirmed); an unknown transfer that was not accepted
  // here is a WalletError instead. A reply that is none of gettransfer's
  // three answers, or a getinfo without a height, is a WalletError.
  WaitOutcome wait(const WaitRequest& request);

 private:
  // The transfer's state now.
  WaitOutcome _poll(const std::string& txid);
  std::int64_t _tip_height();
  void _say_why(const WaitRequest& request, const WaitOutcome& now);

  ClientState& _state;
};

}  // namespace talvorn
