#include "rpc/text_rpc_client.h"

#include <algorithm>

#include "common/errors.h"
#include "common/text.h"
#include "rpc/loopback.h"
#include "rpc/node_owner.h"
#include "rpc/parse_kv.h"
#include "rpc/socket.h"
#include "rpc/utf8.h"

namespace talvorn {
namespace {

// host:port as a user would write it, an IPv6 address in brackets.
std::string endpoint(const std::string& host, int port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

std::string_view command_word(std::string_view command) {
  while (!command.empty() && is_space(command.front())) command.remove_prefix(1);
  return command.substr(0, std::find_if(command.begin(), command.end(), is_space) - command.begin());
}

TextRpcClient::TextRpcClient(std::string host_name, int port_number, std::string access_token, double timeout_seconds,
                             Transport exchange, std::optional<std::string> node_user)
    : _host((assert_loopback_host(host_name), std::move(host_name))),
      _port(port_number),
      _token(std::move(access_token)),
      _timeout(timeout_seconds),
      _transport(std::move(exchange)),
      _node_user(std::move(node_user)) {}

std::string TextRpcClient::call(std::string_view command, std::optional<double> call_timeout) {
  // Two scans rather than find_first_of, which calls memchr once for each
  // character of a 15 KB signed line.
  if (command.find('\n') != std::string_view::npos || command.find('\r') != std::string_view::npos) {
    throw WalletError("RPC command must be a single line");
  }
  std::string line = _token.empty() ? std::string(command) : std::string(trim(_token + " " + std::string(command)));
  if (line.size() > MAX_RPC_LINE)
    throw WalletError("RPC command exceeds " + std::to_string(MAX_RPC_LINE) + "-byte TEXT RPC limit");
  if (_refused_secret && !_refused_secret->str().empty() && contains_ignoring_case(line, _refused_secret->str())) {
    throw WalletError("refusing to send a line that holds the private key");
  }
  const std::string_view word = command_word(command);
  for (std::string_view forbidden : FORBIDDEN_COMMANDS) {
    if (word == forbidden) throw WalletError("refusing insecure RPC command: " + std::string(word));
  }
  _sent.push_back(line);
  if (_transport) return _transport(line);
  return _send_socket(line, call_timeout.value_or(_timeout));
}

void TextRpcClient::refuse_lines_holding(std::string_view secret_hex) {
  if (!secret_hex.empty()) _refused_secret = std::make_shared<const SecretString>(ascii_lower_secret(secret_hex));
}

void TextRpcClient::refuse_lines_holding(std::shared_ptr<const SecretString> lower_secret_hex) {
  if (lower_secret_hex && !lower_secret_hex->str().empty()) _refused_secret = std::move(lower_secret_hex);
}

std::string TextRpcClient::_send_socket(const std::string& wire, double call_timeout) {
  Fd sock = connect_tcp(_host, _port, call_timeout);
  // Checked on each connection, after connect() and before the first byte:
  // the node may have gone and another process taken its port between two
  // calls, or between any look at the port and the connection.
  refuse_foreign_peer(sock, endpoint(_host, _port), _node_user, call_timeout);
  send_all(sock, wire + "\n", call_timeout);
  // However long the call may wait for its answer, the answer itself comes
  // as fast as any other: within twice the client's own time-out.
  const std::string reply = receive_reply(sock, call_timeout, 2 * _timeout, _max_reply_bytes);
  return std::string(first_line(utf8_replace_invalid(reply)));
}

}  // namespace talvorn
