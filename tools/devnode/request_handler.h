#pragma once
// One request line in, one reply line out. The handler owns no socket and no
// file: everything it knows lives in the chain, and signatures are checked by
// the verify function it is given, so tests run it without liboqs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devnode/chain.h"

namespace talvorn::devnode {

// Whether signature_hex signs message under pubkey_hex; may throw WalletError
// when it cannot check at all.
using VerifyFn =
    std::function<bool(std::string_view pubkey_hex, std::string_view message, std::string_view signature_hex)>;

struct HandlerConfig {
  std::string token;                        // empty: requests need none
  std::chrono::milliseconds block_time{0};  // how long mine takes
};

struct Reply {
  std::string line;  // without the LF
  // What the log may show: the command word when it is one of ours, else a
  // placeholder in parentheses. Never the rest of the line, which can hold
  // the token or a key.
  std::string command;

  bool ok() const { return !line.starts_with("error:"); }
};

class RequestHandler {
 public:
  // chain must outlive the handler.
  RequestHandler(Chain& chain, VerifyFn verify, HandlerConfig config);

  // Safe to call from many threads at once. line is the request without its
  // LF; it may start with the access token and one blank.
  Reply handle(std::string_view line);

  // Ends every mine that is waiting out the block time with an error, and
  // makes later ones fail at once: the node is stopping.
  void shutdown();

  using Args = std::vector<std::string_view>;

 private:
  std::string getinfo(const Args& args);
  std::string getbalance(const Args& args);
  std::string fee_info(const Args& args);
  std::string mine(const Args& args);
  std::string tx_build(const Args& args);
  std::string sendtx_signed_hash(const Args& args);
  std::string gettransfer(const Args& args);
  std::string listtransfers(const Args& args);

  void wait_block_time();
  bool authorized(std::string_view line) const;

  struct Command {
    std::string_view name;
    std::size_t arg_count;
    std::string_view usage;
    std::string (RequestHandler::*run)(const Args&);  // nullptr: refused
    std::size_t optional_args = 0;                    // taken after the arg_count required ones
  };
  static const Command COMMANDS[];

  Chain& _chain;
  VerifyFn _verify;
  HandlerConfig _config;

  std::mutex _stop_mutex;
  std::condition_variable _stop_cv;
  bool _stopping = false;
};

}  // namespace talvorn::devnode
