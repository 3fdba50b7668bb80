/*
 * Serves one client at a time: one request line in, one reply line out. serve() waits for a
 * connection, a signal or the deadline; _serve_connection() checks the peer and passes its line to
 * answer(), which picks a handler by the line's first word. Both signing handlers read the wallet
 * file again and compare it with _terms before they use _key. An answer that sets _ended still
 * gets its reply out, as serve() looks at it only afterwards. _budget is charged for transfers
 * alone, once a signature exists.
 */
#include "app/agent_server.h"

#include <errno.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <csignal>

#include "app/address_book.h"
#include "app/agent_protocol.h"
#include "app/agent_socket.h"
#include "app/journal_recorder.h"
#include "app/message_proofs.h"
#include "app/transfer_core.h"
#include "common/errors.h"
#include "common/hex.h"
#include "common/text.h"
#include "storage/journal_format.h"

namespace talvorn {
namespace {

// A client has this long to send its request line once it has connected:
// one that stalls or dies costs the others no more.
constexpr int REQUEST_TIMEOUT_MS = 2000;

constexpr std::string_view NOTHING_SIGNED = "; nothing was signed";

TransactionFile transfer_of(const AgentSignRequest& request) {
  return {request.network, std::string(ML_DSA_87), request.from,      request.public_key, request.to,    request.amount,
          request.fee,     request.nonce,          request.sign_hash, std::nullopt,       request.scheme};
}

TransferFields fields_of(const TransactionFile& transfer) {
  return {transfer.network, transfer.from, transfer.public_key, transfer.to,
          transfer.amount,  transfer.fee,  transfer.nonce};
}

}  // namespace

std::int64_t boot_clock_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  // Whole milliseconds, rounded down: 12 s and 345,678,901 ns give 12,345.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::map<std::string, std::string> AgentServer::_status(std::int64_t now_ms) const {
  // seconds_left is rounded up: 1 ms or 1000 ms left shows 1, and 1001 ms shows 2. answer() turns
  // requests away from the deadline on, so a status reply shows at least 1.
  const std::int64_t left_ms = _terms.ends_boot_ms > now_ms ? _terms.ends_boot_ms - now_ms : 0;
  return {{"wallet", _terms.wallet},
          {"address", _terms.address},
          {"pid", std::to_string(::getpid())},
          {"socket", _terms.socket},
          {"ends_at", rfc3339_utc(static_cast<std::time_t>(_terms.ends_at))},
          {"seconds_left", std::to_string((left_ms + 999) / 1000)},
          {"max_amount", limit_text(_terms.limits.max_amount)},
          {"max_total", limit_text(_terms.limits.max_total)},
          {"spent", std::to_string(_budget.total())},
          {"left", limit_text(_budget.left())},
          {"signatures", std::to_string(_budget.signatures())},
          {"payees", _terms.limits.labelled_payees_only ? "labelled" : "any"},
          {"blind_sign", _terms.limits.blind_sign_allowed ? "allowed" : "refused"}};
}

std::string AgentServer::answer(std::string_view line, std::int64_t now_ms) {
  // Checked here as well as in serve(), since a client may take up to REQUEST_TIMEOUT_MS to send
  // its line and the deadline can pass meanwhile. A now_ms equal to ends_boot_ms is already too
  // late.
  if (now_ms >= _terms.ends_boot_ms) {
    _ended = "its time ran out";
    return error_reply("the agent's time ran out at " + rfc3339_utc(static_cast<std::time_t>(_terms.ends_at)) +
                       " and it has ended" + std::string(NOTHING_SIGNED));
  }
  const std::string_view word = request_word(line);
  if (word == AGENT_STATUS) return ok_reply(_status(now_ms));
  if (word == AGENT_LOCK) {
    _ended = "lock";
    return ok_reply(_status(now_ms));
  }
  if (word == AGENT_SIGN) return _sign(line);
  if (word == AGENT_MESSAGE) return _sign_message(line);
  return error_reply("unknown request (the agent answers status, lock, sign and message)");
}

// A file that cannot be read ends the agent just as one with another key does, with the error's
// text in why. The key's hex may differ in case and still match.
std::optional<WalletRecord> AgentServer::_wallet_still_ours(std::string& why) {
  try {
    WalletRecord wallet = _state.store.load_public();
    if (!wallet.watch_only && !wallet.mixed_forms && wallet.address == _terms.address &&
        equal_ignoring_case(wallet.public_key, _terms.public_key)) {
      return wallet;
    }
    why = wallet.watch_only ? "it is watch-only now" : "it holds another key";
  } catch (const Error& e) {
    why = e.what();
  }
  _ended = "the wallet file changed";
  return std::nullopt;
}

// The path is compared first, so a request meant for another wallet is refused without reading the
// file and leaves the agent running. On nullopt wallet holds a value, and callers dereference it
// on that ground.
std::optional<std::string> AgentServer::_wallet_refusal(const std::string& requested,
                                                        std::optional<WalletRecord>& wallet) {
  if (requested != _terms.wallet) return "this agent holds the key of " + _terms.wallet + ", not of " + requested;
  std::string why;
  wallet = _wallet_still_ours(why);
  if (wallet) return std::nullopt;
  return "the wallet file " + _terms.wallet + " no longer holds the key this agent unsealed (" + why +
         "): the agent has ended and wiped the key";
}

std::optional<std::string> AgentServer::_request_refusal(const AgentSignRequest& request,
                                                         std::optional<WalletRecord>& wallet) {
  if (std::optional<std::string> refused = _wallet_refusal(request.wallet, wallet)) return refused;
  if (request.from != wallet->address || !equal_ignoring_case(request.public_key, wallet->public_key) ||
      request.network != wallet->network) {
    return "the transfer is not from this wallet's address, key and network";
  }
  // Only asks: the budget changes in _sign(), after the signature is made.
  if (std::optional<std::string> over = _budget.refusal(request.amount, request.fee)) return over;
  if (!_terms.limits.labelled_payees_only) return std::nullopt;
  try {
    if (AddressBook(_state.store).name_of(request.to)) return std::nullopt;
  } catch (const Error& e) {
    // An unreadable book refuses the payment, since the payee cannot be shown to be in it.
    return std::string("the address book could not be read (") + e.what() +
           "), and --payees labelled pays only the payees named there";
  }
  return "the payee " + request.to +
         " is not in the address book, and --payees labelled pays only the payees "
         "named there";
}

std::string AgentServer::_signature(const AgentSignRequest& request, WalletRecord& wallet) {
  // Written anew for each request, as _state outlives it: one client's blind signing must not
  // carry over to the next. Asked for but not allowed gives false, and the hash then has to be
  // proved.
  _state.settings.blind_sign = request.blind_sign && _terms.limits.blind_sign_allowed;
  TransferCore core(_state);
  try {
    const bool proved = core.vouch_for(wallet, fields_of(transfer_of(request)), request.sign_hash, request.scheme,
                                       {NODE_HASH_MISMATCH, "nothing was signed"});
    // Stricter than a send with the passphrase: nobody is there to see
    // what an unproved hash would pay.
    if (!proved && !_state.settings.blind_sign) {
      throw WalletError(
          "the request names no sign_hash scheme, so its sign_hash cannot be proved, and the agent "
          "signs only what it can prove" +
          std::string(NOTHING_SIGNED));
    }
    return core.sign_checked(*_key, wallet.public_key, request.sign_hash, SignatureUse::SIGNED_FILE);
  } catch (const WalletError& e) {
    // A client that asked for blind signing where it is not allowed is told so ahead of the reason
    // its request failed; other failures pass unchanged.
    if (!request.blind_sign || _terms.limits.blind_sign_allowed) throw;
    throw WalletError(std::string("blind signing is not allowed by this agent (unlock --allow-blind-sign): ") +
                      e.what());
  }
}

std::string AgentServer::_sign(std::string_view line) {
  const std::optional<AgentSignRequest> request = parse_sign_request(line);
  if (!request) return error_reply("malformed sign request" + std::string(NOTHING_SIGNED));
  std::optional<WalletRecord> wallet;
  if (const std::optional<std::string> refused = _request_refusal(*request, wallet)) {
    return error_reply(*refused + std::string(NOTHING_SIGNED));
  }
  std::string signature;
  try {
    signature = _signature(*request, *wallet);
  } catch (const Error& e) {
    return error_reply(e.what());
  }
  // Refused and failed requests have returned by now, so they use up nothing. The charge comes
  // before spent() and left() below, so that both count this transfer.
  _budget.charge(request->amount, request->fee);
  JournalRecorder(_state).record(JournalEvent::AGENT_SIGNED, transfer_of(*request), "");
  // The transfer that uses up the total still gets its signature; the agent ends after this reply.
  if (_budget.spent()) _ended = "its --max-total was spent";
  return ok_reply({{"signature", signature}, {"left", limit_text(_budget.left())}});
}

std::string AgentServer::_sign_message(std::string_view line) {
  std::optional<AgentMessageRequest> request = parse_message_request(line);
  if (!request) return error_reply("malformed message request" + std::string(NOTHING_SIGNED));
  std::optional<WalletRecord> wallet;
  if (std::optional<std::string> refused = _wallet_refusal(request->wallet, wallet)) {
    return error_reply(*refused + std::string(NOTHING_SIGNED));
  }
  const MessageProof& proof = request->proof;
  if (proof.network != wallet->network || proof.address != wallet->address ||
      !equal_ignoring_case(proof.public_key, wallet->public_key)) {
    return error_reply("the message is not for this wallet's address, key and network" + std::string(NOTHING_SIGNED));
  }
  // parse_message_request() yields either a text or a file, so without a text proof.file is set.
  const std::optional<std::string> problem =
      proof.text ? message_text_problem(*proof.text) : file_name_problem(proof.file->name);
  if (problem) return error_reply("the message " + *problem + std::string(NOTHING_SIGNED));
  // Upper case is refused rather than lowered, because message_to_sign() is given the proof just
  // as the client sent it.
  if (proof.file && (proof.file->sha3_256.size() != 64 || !looks_like_hex(proof.file->sha3_256) ||
                     ascii_lower(proof.file->sha3_256) != proof.file->sha3_256)) {
    return error_reply("the file's SHA3-256 is not 64 lower-case hex digits" + std::string(NOTHING_SIGNED));
  }
  try {
    // The check above ignores hex case, so the key may still hold capitals here and is lowered
    // first.
    return ok_reply({{"signature", sign_message_bytes(_state.backend.oqs(), *_key, ascii_lower(wallet->public_key),
                                                      message_to_sign(proof))}});
  } catch (const Error& e) {
    return error_reply(e.what());
  }
}

void AgentServer::_serve_connection(const Fd& connection) {
  // Only the user's own processes are answered at all; a peer the kernel
  // cannot name is nobody's.
  uid_t uid = 0;
  try {
    uid = peer_uid(connection.get());
  } catch (const OsError&) {
    return;
  }
  if (uid != ::geteuid()) {
    (void)send_line(connection.get(), error_reply("this agent answers only its own user"));
    return;
  }
  // Until the line is in or its time is up, other clients and signals wait. The clock for answer()
  // is read after this, so it includes the wait.
  const std::optional<std::string> line = read_line(connection.get(), REQUEST_TIMEOUT_MS);
  if (!line) return;
  (void)send_line(connection.get(), answer(*line, boot_clock_ms()));
}

std::string AgentServer::serve(const Fd& listener, int signal_fd) {
  while (!_ended) {
    const std::int64_t left = _terms.ends_boot_ms - boot_clock_ms();
    if (left <= 0) return "its time ran out";
    pollfd waiting[2] = {{listener.get(), POLLIN, 0}, {signal_fd, POLLIN, 0}};
    // The wait is capped at a minute and worked out anew each round, because poll() does not count
    // time spent suspended while the deadline does. The cap also keeps the value within an int: 30
    // days are 2,592,000,000 ms, above its 2,147,483,647.
    const int ready = ::poll(waiting, 2, static_cast<int>(std::min<std::int64_t>(left, 60'000)));
    if (ready < 0 && errno != EINTR) throw_os_error(errno, "poll");
    if (ready <= 0) continue;
    // Looked at before the listener, so a signal wins over a client that is waiting at the same
    // moment.
    if ((waiting[1].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      const ssize_t n = ::read(signal_fd, &info, sizeof info);
      return n == static_cast<ssize_t>(sizeof info)
                 ? std::string("signal ") + ::strsignal(static_cast<int>(info.ssi_signo))
                 : "a signal";
    }
    if ((waiting[0].revents & POLLIN) == 0) continue;
    const Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) continue;
    _serve_connection(connection);
  }
  return *_ended;
}

}  // namespace talvorn
