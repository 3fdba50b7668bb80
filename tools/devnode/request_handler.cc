#include "devnode/request_handler.h"

#include <nettle/memops.h>

#include <system_error>

#include "common/constants.h"
#include "common/errors.h"
#include "common/integer.h"
#include "common/text.h"
#include "devnode/transfer_request.h"
#include "rpc/parse_kv.h"

namespace talvorn::devnode {
namespace {

std::string str(std::int64_t value) { return std::to_string(value); }

// Confirmed transfers in one listtransfers reply, before the cut at the
// next block boundary.
constexpr std::size_t LISTING_LIMIT = 1000;

void require_address(std::string_view text, std::string_view what) {
  if (!is_address(text)) throw Rejected("invalid " + std::string(what) + ": expected 128 lower-case hex digits");
}

}  // namespace

const RequestHandler::Command RequestHandler::COMMANDS[] = {
    {"getinfo", 0, "getinfo", &RequestHandler::getinfo},
    {"getbalance", 1, "getbalance ADDRESS", &RequestHandler::getbalance},
    {"fee_info", 0, "fee_info", &RequestHandler::fee_info},
    {"mine", 1, "mine ADDRESS", &RequestHandler::mine},
    {"tx_build", 6, "tx_build FROM PUBKEY TO AMOUNT FEE NONCE", &RequestHandler::tx_build},
    {"sendtx_signed_hash", 7, "sendtx_signed_hash FROM PUBKEY TO AMOUNT FEE NONCE SIGNATURE",
     &RequestHandler::sendtx_signed_hash},
    {"gettransfer", 1, "gettransfer TXID", &RequestHandler::gettransfer},
    {"listtransfers", 1, "listtransfers ADDRESS [FROM_HEIGHT]", &RequestHandler::listtransfers, 1},
    // Refused: each would need the private key on the line, or a signature
    // over something other than a transfer the node built.
    {"sendtx", 0, "", nullptr},
    {"sendtx_hash", 0, "", nullptr},
    {"sign_message", 0, "", nullptr},
};

RequestHandler::RequestHandler(Chain& chain, VerifyFn verify, HandlerConfig config)
    : _chain(chain), _verify(std::move(verify)), _config(std::move(config)) {}

// The token is compared in time that does not depend on where a guess first
// differs; only its length can show.
bool RequestHandler::authorized(std::string_view line) const {
  const std::string& token = _config.token;
  if (line.size() <= token.size()) return false;
  const bool same = memeql_sec(line.data(), token.data(), token.size()) != 0;
  return same && line[token.size()] == ' ';
}

Reply RequestHandler::handle(std::string_view line) {
  if (line.size() > MAX_RPC_LINE) {
    return {"error: request exceeds " + std::to_string(MAX_RPC_LINE) + " bytes", "(oversize)"};
  }
  if (!_config.token.empty()) {
    if (!authorized(line)) return {"error: unauthorized", "(unauthorized)"};
    line.remove_prefix(_config.token.size() + 1);
  }
  // Words as the wallet's reply parser sees them; a trailing CR from a
  // terminal is a blank too.
  Args words = split_words(line);
  if (words.empty()) return {"error: empty request", "(empty)"};
  const Command* command = nullptr;
  for (const Command& c : COMMANDS) {
    if (c.name == words.front()) command = &c;
  }
  // Nothing of the word goes back: without a token configured, the first
  // word of a wallet's request is its token.
  if (command == nullptr) return {"error: unknown command", "(unknown)"};
  const std::string name(command->name);
  if (command->run == nullptr) {
    return {"error: " + name + " is refused: transfers come only through tx_build and sendtx_signed_hash", name};
  }
  words.erase(words.begin());
  if (words.size() < command->arg_count || words.size() > command->arg_count + command->optional_args) {
    return {"error: usage: " + std::string(command->usage), name};
  }
  // The one place where a refusal becomes a reply.
  try {
    return {(this->*command->run)(words), name};
  } catch (const Rejected& e) {
    return {std::string("error: ") + e.what(), name};
  } catch (const WalletError& e) {
    return {std::string("error: ") + e.what(), name};
  } catch (const std::system_error& e) {
    return {std::string("error: cannot save the chain state: ") + e.what(), name};
  }
}

std::string RequestHandler::getinfo(const Args&) {
  return _chain.read([](const Ledger& ledger) {
    return "network=" + std::string(NETWORK) + " height=" + str(ledger.height()) + " tip=" + std::string(ledger.tip()) +
           " mempool=" + std::to_string(ledger.mempool().size()) + " min_fee=" + str(ledger.policy().min_fee) +
           " reward=" + str(ledger.policy().reward) +
           " node=talvorn-devnode chain=development version=" + std::string(PROGRAM_VERSION);
  });
}

std::string RequestHandler::getbalance(const Args& args) {
  require_address(args[0], "address");
  return _chain.read([&](const Ledger& ledger) {
    const AccountView view = ledger.account(args[0]);
    return "address=" + std::string(args[0]) + " balance=" + str(view.balance) + " pending=" + str(view.pending) +
           " next_nonce=" + str(view.next_nonce);
  });
}

std::string RequestHandler::fee_info(const Args&) {
  return _chain.read([](const Ledger& ledger) {
    const std::string fee = str(ledger.policy().min_fee);
    return "recommended_min_fee=" + fee + " min_fee=" + fee + " mempool=" + std::to_string(ledger.mempool().size());
  });
}

void RequestHandler::wait_block_time() {
  std::unique_lock lock(_stop_mutex);
  if (_stop_cv.wait_for(lock, _config.block_time, [this] { return _stopping; })) {
    throw Rejected("the node is shutting down");
  }
}

void RequestHandler::shutdown() {
  {
    std::lock_guard lock(_stop_mutex);
    _stopping = true;
  }
  _stop_cv.notify_all();
}

// The wait comes before the block is made and holds no ledger lock, so
// transfers sent meanwhile still make it into the block.
std::string RequestHandler::mine(const Args& args) {
  const std::string miner(args[0]);
  require_address(miner, "miner address");
  wait_block_time();
  const Block block = _chain.mine(miner);
  std::int64_t fees = 0;
  for (const Transfer& t : block.transfers) fees += t.fee;  // paid out already, so the sum fits
  return "mined height=" + str(block.height) + " hash=" + block.hash + " reward=" + str(block.reward) +
         " fees=" + str(fees) + " transfers=" + std::to_string(block.transfers.size());
}

std::string RequestHandler::tx_build(const Args& args) {
  const TransferRequest request = parse_transfer_request(args);
  const Transfer& t = request.transfer;
  _chain.read([&](const Ledger& ledger) { ledger.check_build(t); });
  return "sign_hash=" + t.txid + " sign_hash_scheme=" + std::string(SIGN_HASH_SCHEME_V1) + " txid=" + t.txid +
         " amount=" + str(t.amount) + " fee=" + str(t.fee) + " nonce=" + str(t.nonce);
}

// Checked against the chain before the costly signature check, and again
// when admitted, since other requests may have changed the chain between.
std::string RequestHandler::sendtx_signed_hash(const Args& args) {
  const TransferRequest request = parse_transfer_request({args.begin(), args.begin() + 6});
  const std::string_view signature = args[6];
  const Transfer& t = request.transfer;
  _chain.read([&](const Ledger& ledger) { ledger.check(t); });
  if (!is_signature_hex(signature) || !_verify(request.pubkey, t.txid, signature)) {
    throw Rejected("invalid signature");
  }
  const std::size_t waiting = _chain.admit(t);
  return "accepted txid=" + t.txid + " nonce=" + str(t.nonce) + " mempool=" + std::to_string(waiting);
}

std::string RequestHandler::gettransfer(const Args& args) {
  const std::string_view txid = args[0];
  if (txid.size() != 64 || txid.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    throw Rejected("invalid txid: expected 64 lower-case hex digits");
  }
  const Ledger::TransferPlace place = _chain.read([&](const Ledger& ledger) { return ledger.find_transfer(txid); });
  switch (place.state) {
    case Ledger::TransferPlace::State::CONFIRMED:
      return "confirmed height=" + str(place.height);
    case Ledger::TransferPlace::State::PENDING:
      return "pending";
    case Ledger::TransferPlace::State::UNKNOWN:
      break;
  }
  return "unknown";
}

// The reply's words are built inside the lock, so nothing refers into the
// ledger afterwards.
std::string RequestHandler::listtransfers(const Args& args) {
  require_address(args[0], "address");
  std::int64_t from_height = 0;
  if (args.size() == 2) {
    const std::optional<std::int64_t> value = parse_int64(args[1]);
    if (args[1].find_first_not_of("0123456789") != std::string_view::npos || !value) {
      throw Rejected("invalid height: expected a decimal block height");
    }
    from_height = *value;
  }
  return _chain.read([&](const Ledger& ledger) {
    const TransferList list = ledger.list_transfers(args[0], from_height, LISTING_LIMIT);
    std::string out = "transfers=" + std::to_string(list.transfers.size()) +
                      " next=" + (list.next ? str(*list.next) : std::string("-"));
    for (const ListedTransfer& listed : list.transfers) {
      const Transfer& t = listed.transfer;
      out += " tx=" + t.txid + ',' + t.from + ',' + t.to + ',' + str(t.amount) + ',' + str(t.fee) + ',' + str(t.nonce) +
             ',' + (listed.height ? str(*listed.height) : std::string("pending"));
    }
    return out;
  });
}

}  // namespace talvorn::devnode
