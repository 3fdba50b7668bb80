#include "app/json_output.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "common/errors.h"
#include "common/integer.h"
#include "rpc/parse_kv.h"

namespace talvorn {
namespace {

// Fields keep the order in which the text line shows them.
using Json = nlohmann::ordered_json;

Json field_value(const Field& field) {
  switch (field.type) {
    case Field::Type::INTEGER:
      if (const auto number = parse_int64(field.text)) return *number;
      break;
    case Field::Type::FLAG:
      return field.text == "1";
    case Field::Type::TEXT:
      break;
  }
  return field.text;
}

// A repeated key keeps its first place and its last value.
Json line_object(const FieldLine& line) {
  Json object = Json::object();
  for (const Field& field : line) object[field.key] = field_value(field);
  return object;
}

// A node's values are untrusted text: a number or a boolean only when the
// text is exactly one, text otherwise.
Json node_value(const std::string& value) {
  if (is_canonical_integer(value)) return *parse_int64(value);
  if (value == "true" || value == "false") return value == "true";
  return value;
}

// A reply as the node sent it, beside its words, so that nothing the words
// drop (a leading "accepted", a repeated key) is lost. A repeated key keeps
// its last value, as everywhere the wallet reads a reply.
Json node_reply(const std::string& reply) {
  Json fields = Json::object();
  for (const auto& [key, value] : parse_kv(reply)) fields[key] = node_value(value);
  Json object = Json::object();
  object["reply"] = std::move(fields);
  object["raw"] = reply;
  return object;
}

// A query prints the node's reply whatever it says; a script reading JSON
// is told of a refusal, or of a node that hung up, by the status instead.
Json query_reply(const std::string& reply) {
  if (reply.empty()) throw WalletError("the node closed the connection without a reply");
  if (reply.starts_with("error:")) throw WalletError(reply);
  return node_reply(reply);
}

// An accepted transfer's reply (refusals and silence have failed already),
// with what it paid.
Json accepted_reply(const std::string& reply, const std::optional<Paid>& paid) {
  Json object = node_reply(reply);
  if (paid) {
    object["amount"] = paid->amount;
    object["fee"] = paid->fee;
    object["nonce"] = paid->nonce;
  }
  return object;
}

// One payment per line of history: its time and state, then its fields.
Json payments_object(const std::vector<PaymentLine>& lines, const std::string& key) {
  Json payments = Json::array();
  for (const PaymentLine& line : lines) {
    Json payment = Json::object();
    if (line.time) payment["time"] = *line.time;
    if (line.state) payment["state"] = *line.state;
    payment.update(line_object(line.fields));
    payments.push_back(std::move(payment));
  }
  Json object = Json::object();
  object[key] = std::move(payments);
  return object;
}

Json result_object(const CommandResult& result) {
  switch (result.form()) {
    case CommandResult::Form::FIELDS:
      return line_object(result.line());
    case CommandResult::Form::FIELDS_AND_FILE: {
      Json object = line_object(result.line());
      object[result.file_name()] = result.file_path();
      return object;
    }
    case CommandResult::Form::ADDRESS: {
      Json object = Json::object();
      object["checksummed_address"] = result.word();
      return object;
    }
    case CommandResult::Form::QUERY_REPLY:
      return query_reply(result.word());
    case CommandResult::Form::ACCEPTED_REPLY:
      return accepted_reply(result.word(), result.paid());
    case CommandResult::Form::BLOCK: {
      Json object = line_object(result.line());
      object[result.file_name()] = result.word();
      return object;
    }
    case CommandResult::Form::PAYMENTS:
      break;
  }
  return payments_object(result.payment_lines(), result.lines_key());
}

}  // namespace

std::string json_result(const CommandResult& result, bool ascii_only) {
  return result_object(result).dump(-1, ' ', ascii_only, Json::error_handler_t::replace);
}

}  // namespace talvorn
