/*
 * Asks the node about one transfer over and over until it is deep enough, is unknown, or time runs
 * out. A poll makes one gettransfer call and, for a confirmed transfer, a getinfo call, whose tip
 * height gives the depth. When the loop ends, a confirmation goes into the journal first; then a
 * result short of the request is explained in the run's shared outcome, or thrown as an error.
 */
#include "app/confirmation_wait.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "app/journal_reader.h"
#include "app/journal_recorder.h"
#include "common/errors.h"
#include "common/integer.h"
#include "rpc/parse_kv.h"

namespace talvorn {
namespace {

using Clock = std::chrono::steady_clock;

// The first pause is short, since a block may come at once; each doubles up
// to the longest, so that a long wait asks the node twice a second at most.
constexpr std::chrono::milliseconds FIRST_PAUSE{100};
constexpr std::chrono::milliseconds LONGEST_PAUSE{2000};

// Text that is no number and a negative number both come back as nullopt, so callers have one
// failure to test.
std::optional<std::int64_t> height_of(const std::string& text) {
  const std::optional<std::int64_t> height = parse_int64(text);
  return height && *height >= 0 ? height : std::nullopt;
}

}  // namespace

std::int64_t ConfirmationWait::_tip_height() {
  const std::string reply = _state.rpc.call("getinfo");
  const auto fields = parse_kv(reply);
  const auto height = fields.find("height");
  const std::optional<std::int64_t> tip = height == fields.end() ? std::nullopt : height_of(height->second);
  if (!tip) throw WalletError("the node's getinfo names no block height, so confirmations cannot be counted: " + reply);
  return *tip;
}

WaitOutcome ConfirmationWait::_poll(const std::string& txid) {
  const std::string reply = _state.rpc.call("gettransfer " + txid);
  if (reply == "pending") return {};
  // Leaves confirmations at 0, so it is the state, not the count, that ends the wait loop.
  if (reply == "unknown") return {.state = WaitOutcome::State::UNKNOWN};
  constexpr std::string_view CONFIRMED = "confirmed height=";
  const std::optional<std::int64_t> height =
      reply.starts_with(CONFIRMED) ? height_of(reply.substr(CONFIRMED.size())) : std::nullopt;
  // A reply with another prefix and one with an unusable height both arrive here, so neither can
  // pass for a pending transfer.
  if (!height) {
    throw WalletError("the node's gettransfer answered neither \"confirmed height=H\", \"pending\" nor \"unknown\": " +
                      (reply.empty() ? std::string("no reply") : reply));
  }
  // A tip below the transfer's block is a node between two replies: one.
  const std::int64_t confirmations = std::max<std::int64_t>(1, _tip_height() - *height + 1);
  // With the transfer in block 120 and the tip at 122 this is 122 - 120 + 1 = 3; a tip of 119
  // would give 0 and is raised to 1.
  return {.state = WaitOutcome::State::CONFIRMED, .height = *height, .confirmations = confirmations};
}

WaitOutcome ConfirmationWait::wait(const WaitRequest& request) {
  // Fixed before the first poll, so time spent in node calls counts against the timeout too. A
  // timeout of 0 still gets one poll.
  const Clock::time_point deadline = Clock::now() + request.timeout;
  std::chrono::milliseconds pause = FIRST_PAUSE;
  WaitOutcome now = _poll(request.txid);
  while (now.state != WaitOutcome::State::UNKNOWN && now.confirmations < request.confirmations) {
    const Clock::time_point at = Clock::now();
    if (at >= deadline) break;
    // The sleep is cut to the time left, and a poll follows it, so the outcome reflects the node's
    // state at about the deadline rather than one pause earlier.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - at));
    pause = std::min(pause * 2, LONGEST_PAUSE);
    now = _poll(request.txid);
  }
  // A confirmation seen is recorded once, however deep: the journal's
  // payment of this txid, if this wallet made it.
  if (now.state == WaitOutcome::State::CONFIRMED) {
    const std::optional<Payment> payment = JournalReader(_state).payment_with_txid(request.txid);
    // Without this test, waiting again on a transfer already journaled as confirmed would add a
    // second record.
    if (payment && payment->state != JournalEvent::CONFIRMED) {
      JournalRecorder(_state).record_confirmed(payment->merged, now.height);
    }
  }
  _say_why(request, now);
  return now;
}

void ConfirmationWait::_say_why(const WaitRequest& request, const WaitOutcome& now) {
  const std::string& txid = request.txid;
  if (now.state == WaitOutcome::State::UNKNOWN) {
    // Throwing here means wait returns no outcome at all, whereas a transfer accepted in this run
    // comes back as UNKNOWN with the reason set.
    if (!request.accepted_here) throw WalletError("the node does not know transfer " + txid);
    _state.outcome.not_confirmed = "the node accepted transfer " + txid +
                                   " but now says it does not know it (a node restarted without its state forgets "
                                   "pending transfers): do not pay again before balance and history show it lost";
    return;
  }
  // A pending transfer has 0 confirmations, so it falls through to the message below along with
  // one confirmed but not deep enough.
  if (now.confirmations >= request.confirmations) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.timeout).count();
  _state.outcome.not_confirmed = "transfer " + txid + " was accepted and is not yet confirmed (" +
                                 std::to_string(now.confirmations) + " of " + std::to_string(request.confirmations) +
                                 " confirmations after " + std::to_string(seconds) + " s): do not pay again; waittx " +
                                 txid + " waits on";
}

}  // namespace talvorn
