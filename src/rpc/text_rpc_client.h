#pragma once
// The wallet's only channel to the node: one request line and one reply line
// per TCP connection, loopback only, with the access token in front and every
// sent line kept for the send flow's leak guard.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.h"
#include "common/secret.h"

namespace talvorn {

// Replaces the network exchange: takes the request line, returns the reply.
using Transport = std::function<std::string(const std::string& request_line)>;

// The command's name: its first word, blanks before it skipped.
std::string_view command_word(std::string_view command);

class TextRpcClient {
 public:
  // Refuses a host that is not a loopback name before anything else
  // (WalletError "wallet client refuses non-loopback RPC hosts"), so that no
  // client exists for it. Opens no connection. node_user (a user name or a
  // numeric uid) is the one account besides the wallet's own whose socket at
  // the other end of a connection may receive the lines; it is looked up only
  // when another account holds that socket.
  explicit TextRpcClient(std::string host_name = std::string(DEFAULT_RPC_HOST), int port_number = DEFAULT_RPC_PORT,
                         std::string access_token = "", double timeout_seconds = DEFAULT_RPC_TIMEOUT,
                         Transport exchange = nullptr, std::optional<std::string> node_user = std::nullopt);

  // Sends one command (with the token in front) over a connection of its own
  // and returns the first line of the reply, invalid UTF-8 replaced ("" when
  // the node closed without answering; a node reply that begins with
  // "error:" is a result, not a failure). Throws WalletError, before the
  // line is recorded or sent, for a command with a line break, a line over
  // MAX_RPC_LINE bytes, a line that holds the refused secret, and a
  // forbidden command (FORBIDDEN_COMMANDS); and for a reply over
  // MAX_REPLY_BYTES (or the limit set) without a line break. Connection failures and time-outs
  // are std::system_error: each operation waits at most call_timeout (or
  // timeout()), the whole reply at most twice that, and, once its first byte
  // has come, the rest at most twice timeout(), so that a long call (mine)
  // cannot be held by a node that trickles its answer. A line that passed the
  // checks is recorded in sent() before the exchange, so it stays recorded
  // when the exchange fails.
  std::string call(std::string_view command, std::optional<double> call_timeout = std::nullopt);

  // From now on, a line that holds secret_hex (hex, compared in either case)
  // is refused before it is recorded or sent: "refusing to send a line that
  // holds the private key". The token counts as part of the line. An empty
  // text changes nothing.
  void refuse_lines_holding(std::string_view secret_hex);
  // The same with a lower-case secret that the caller shares rather than a
  // copy: every copy of a key is one more place it could leak from.
  void refuse_lines_holding(std::shared_ptr<const SecretString> lower_secret_hex);
  // The lower-case secret refused now, shared; null when none is.
  std::shared_ptr<const SecretString> refused_secret() const { return _refused_secret; }

  const std::string& host() const { return _host; }
  int port() const { return _port; }
  const std::string& token() const { return _token; }
  double timeout() const { return _timeout; }
  // Every line that passed the checks of call, oldest first.
  const std::vector<std::string>& sent() const { return _sent; }

  // The token may come from a file that is read only once the host has been
  // refused or accepted, after the client exists.
  void set_token(std::string access_token) { _token = std::move(access_token); }
  // For a caller (a test) that examines one exchange at a time, or that
  // puts lines in the history which call itself would refuse, to show that
  // the send flow's history guard still finds them.
  void clear_sent() { _sent.clear(); }
  void set_sent(std::vector<std::string> lines) { _sent = std::move(lines); }
  // The reply limit (MAX_REPLY_BYTES), lowered by a test that checks the
  // rule without moving megabytes.
  void set_max_reply_bytes(std::size_t bytes) { _max_reply_bytes = bytes; }

 private:
  // One exchange of wire plus LF over TCP; the connection is closed on
  // every path. Throws as call does for the network. Once connected, before
  // anything is written, it refuses (WalletError, nothing sent) a connection
  // whose other end a user other than the wallet's own or node_user holds
  // (rpc/node_owner.h).
  std::string _send_socket(const std::string& wire, double call_timeout);

  std::string _host;
  int _port;
  std::string _token;
  double _timeout;
  Transport _transport;
  std::vector<std::string> _sent;
  std::shared_ptr<const SecretString> _refused_secret;  // lower case; null: nothing refused
  std::optional<std::string> _node_user;
  std::size_t _max_reply_bytes = MAX_REPLY_BYTES;
};

}  // namespace talvorn
