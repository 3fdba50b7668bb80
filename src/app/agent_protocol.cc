/*
 * Writes and reads the single lines that pass between the wallet program and its agent: a sign
 * request, a message request and the reply. A line is a first word followed by KEY=VALUE words
 * whose values are journal-encoded, except an error reply, which carries plain text. The format
 * functions build on words_of, and the parsers check the first word, split the rest with
 * fields_after_word and then apply their own rules on which fields must be there. A line that
 * breaks those rules gives nullopt, never a partly filled request.
 */
#include "app/agent_protocol.h"

#include "common/integer.h"
#include "storage/journal_format.h"

namespace talvorn {
namespace {

// The words after the first, each KEY=VALUE with the value decoded; nullopt
// when a word is not one or a value does not decode.
std::optional<std::map<std::string, std::string>> fields_after_word(std::string_view line) {
  std::map<std::string, std::string> fields;
  std::size_t at = line.find(' ');
  // For "ok a=1 b=2" the first pass drops "ok " and takes "a=1". The second takes "b=2", where no
  // space is left, at is npos and the loop ends. A doubled or trailing space yields an empty word,
  // which is refused; a line of one word yields an empty map.
  while (at != std::string_view::npos) {
    line.remove_prefix(at + 1);
    at = line.find(' ');
    const std::string_view word = line.substr(0, at);
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    std::optional<std::string> value = decode_journal_value(word.substr(eq + 1));
    if (!value) return std::nullopt;
    // A bare "-" stands for the empty string, and the raw word is compared, not the decoded value.
    // When a key comes twice, the later value wins.
    fields[std::string(word.substr(0, eq))] = word.substr(eq + 1) == "-" ? std::string() : std::move(*value);
  }
  return fields;
}

std::string words_of(const std::map<std::string, std::string>& fields) {
  std::string words;
  // The map sorts its keys, so the words go out in key order, not in the order a caller lists
  // them. Readers look fields up by name and do not depend on it.
  for (const auto& [key, value] : fields) words += " " + key + "=" + journal_value(value);
  return words;
}

}  // namespace

std::string format_sign_request(const AgentSignRequest& request) {
  // Every field is sent, even an unset scheme, which goes as an empty value and is read back as
  // unset.
  return std::string(AGENT_SIGN) + words_of({{"wallet", request.wallet},
                                             {"network", request.network},
                                             {"from", request.from},
                                             {"public_key", request.public_key},
                                             {"to", request.to},
                                             {"amount", std::to_string(request.amount)},
                                             {"fee", std::to_string(request.fee)},
                                             {"nonce", std::to_string(request.nonce)},
                                             {"sign_hash", request.sign_hash},
                                             {"scheme", request.scheme.value_or("")},
                                             {"blind_sign", request.blind_sign ? "1" : "0"}});
}

std::optional<AgentSignRequest> parse_sign_request(std::string_view line) {
  // The whole first word must match, so a longer word that merely begins the same way is refused.
  if (request_word(line) != AGENT_SIGN) return std::nullopt;
  const std::optional<std::map<std::string, std::string>> fields = fields_after_word(line);
  if (!fields) return std::nullopt;
  // Keeps a missing field (nullopt) apart from one that is there but empty; the checks below treat
  // the two differently for scheme.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = fields->find(key);
    return it == fields->end() ? std::nullopt : std::optional(it->second);
  };
  const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    const std::optional<std::string> value = text(key);
    return value ? parse_int64(*value) : std::nullopt;
  };
  AgentSignRequest request;
  const std::optional<std::int64_t> amount = integer("amount");
  const std::optional<std::int64_t> fee = integer("fee");
  const std::optional<std::int64_t> nonce = integer("nonce");
  const std::optional<std::string> blind = text("blind_sign");
  // These six must be present and not empty. The pointers let one loop check and fill them all.
  for (const auto& [key, into] : {std::pair{"wallet", &request.wallet}, std::pair{"network", &request.network},
                                  std::pair{"from", &request.from}, std::pair{"public_key", &request.public_key},
                                  std::pair{"to", &request.to}, std::pair{"sign_hash", &request.sign_hash}}) {
    std::optional<std::string> value = text(key);
    if (!value || value->empty()) return std::nullopt;
    *into = std::move(*value);
  }
  // Only "0" and "1" count for blind_sign, so no other spelling can be taken for a yes or a no.
  if (!amount || !fee || !nonce || !blind || (*blind != "0" && *blind != "1")) return std::nullopt;
  request.amount = *amount;
  request.fee = *fee;
  request.nonce = *nonce;
  request.blind_sign = *blind == "1";
  // The one optional field: missing and empty both leave the scheme unset.
  if (std::optional<std::string> scheme = text("scheme"); scheme && !scheme->empty()) request.scheme = *scheme;
  return request;
}

std::string format_message_request(const AgentMessageRequest& request) {
  const MessageProof& proof = request.proof;
  std::map<std::string, std::string> fields = {{"wallet", request.wallet},
                                               {"network", proof.network},
                                               {"address", proof.address},
                                               {"public_key", proof.public_key}};
  // Sent whenever it is set, even when empty, because the reader tells a text proof from a file
  // proof by which keys are present. The proof must hold exactly one of the two, or
  // parse_message_request refuses the line.
  if (proof.text) fields.emplace("text", *proof.text);
  if (proof.file) {
    fields.emplace("file_sha3_256", proof.file->sha3_256);
    fields.emplace("file_name", proof.file->name);
  }
  return std::string(AGENT_MESSAGE) + words_of(fields);
}

std::optional<AgentMessageRequest> parse_message_request(std::string_view line) {
  if (request_word(line) != AGENT_MESSAGE) return std::nullopt;
  std::optional<std::map<std::string, std::string>> fields = fields_after_word(line);
  if (!fields) return std::nullopt;
  AgentMessageRequest request;
  MessageProof& proof = request.proof;
  for (const auto& [key, into] : {std::pair{"wallet", &request.wallet}, std::pair{"network", &proof.network},
                                  std::pair{"address", &proof.address}, std::pair{"public_key", &proof.public_key}}) {
    const auto it = fields->find(key);
    if (it == fields->end() || it->second.empty()) return std::nullopt;
    *into = std::move(it->second);
  }
  const auto text = fields->find("text");
  const auto digest = fields->find("file_sha3_256");
  const auto name = fields->find("file_name");
  if (text != fields->end()) proof.text = std::move(text->second);
  // The digest and the name come together or not at all; one alone is refused.
  if ((digest == fields->end()) != (name == fields->end())) return std::nullopt;
  if (digest != fields->end()) {
    proof.file = SignedFile{.name = std::move(name->second), .sha3_256 = std::move(digest->second)};
  }
  // Equal means both or neither: a proof covers either a text or a file. An empty text still
  // counts as a text.
  if (proof.text.has_value() == proof.file.has_value()) return std::nullopt;
  return request;
}

// Without a space find gives npos and the whole line is the word. The result points into line and
// must not outlive it.
std::string_view request_word(std::string_view line) { return line.substr(0, line.find(' ')); }

std::string ok_reply(const std::map<std::string, std::string>& fields) { return "ok" + words_of(fields); }

// The message goes unencoded, spaces included, since the reader takes everything after the prefix
// as the message.
std::string error_reply(std::string_view message) { return "error: " + std::string(message); }

std::optional<AgentReply> parse_agent_reply(std::string_view line) {
  // Tested before any splitting, because the message is free text and not KEY=VALUE words. The 7
  // is the length of "error: ", so "error: no key" gives "no key".
  if (line.starts_with("error: ")) return AgentReply{false, {}, std::string(line.substr(7))};
  if (request_word(line) != "ok") return std::nullopt;
  std::optional<std::map<std::string, std::string>> fields = fields_after_word(line);
  if (!fields) return std::nullopt;
  // A bare "ok" is a valid reply with no fields.
  return AgentReply{true, std::move(*fields), {}};
}

}  // namespace talvorn
