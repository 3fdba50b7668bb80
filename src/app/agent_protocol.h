#pragma once
// The lines a wallet and its agent exchange (docs/AGENT.md): one request
// line per connection, one reply line. Requests: "status", "lock", "sign"
// with the transfer's fields and "message" with a proof's; replies begin
// "ok" and carry KEY=VALUE words, or are "error: " and why. Values are
// single words, escaped as the payment journal escapes them, so that a path
// with a blank stays one word.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "storage/message_proof.h"

namespace talvorn {

// The longest request or reply line: a sign request holds a 2592-byte
// public key as hex, a reply a 4627-byte signature as hex, and a message
// request a text of up to 64 KiB, each byte escaped to at most three.
inline constexpr std::size_t MAX_AGENT_LINE = 262144;

inline constexpr std::string_view AGENT_STATUS = "status";
inline constexpr std::string_view AGENT_LOCK = "lock";
inline constexpr std::string_view AGENT_SIGN = "sign";
inline constexpr std::string_view AGENT_MESSAGE = "message";

// What a client asks an agent to sign: the transfer's fields as tx_build
// was given them, the node's sign_hash and the scheme it named.
struct AgentSignRequest {
  std::string wallet;  // the wallet file the client reads, links resolved
  std::string network;
  std::string from;
  std::string public_key;
  std::string to;
  std::int64_t amount = 0;
  std::int64_t fee = 0;
  std::int64_t nonce = 0;
  std::string sign_hash;
  std::optional<std::string> scheme;
  bool blind_sign = false;
};

// "sign wallet=… network=… from=… public_key=… to=… amount=… fee=… nonce=…
// sign_hash=… scheme=… blind_sign=0|1".
std::string format_sign_request(const AgentSignRequest& request);
// The request of a line that format_sign_request made; nullopt for a line
// that lacks a field or holds one that does not read.
std::optional<AgentSignRequest> parse_sign_request(std::string_view line);

// A message to sign as a proof of the wallet's address: the proof's
// fields without its signature. The agent builds the bytes signed itself.
struct AgentMessageRequest {
  std::string wallet;  // as AgentSignRequest's
  MessageProof proof;
};

// "message wallet=… network=… address=… public_key=… text=…", or for a file
// "… file_sha3_256=… file_name=…".
std::string format_message_request(const AgentMessageRequest& request);
// nullopt for a line that lacks a field, holds one that does not read, or
// both a text and a file, or neither.
std::optional<AgentMessageRequest> parse_message_request(std::string_view line);

// The request's word: "status", "lock", "sign", or what else the line begins with.
std::string_view request_word(std::string_view line);

// "ok" and the fields, each value escaped.
std::string ok_reply(const std::map<std::string, std::string>& fields);
std::string error_reply(std::string_view message);

// A reply as the client reads it: ok's fields, or the agent's message.
struct AgentReply {
  bool ok = false;
  std::map<std::string, std::string> fields;
  std::string message;  // without "error: "
};
// nullopt for a line that is neither.
std::optional<AgentReply> parse_agent_reply(std::string_view line);

}  // namespace talvorn
