#include "app/json_output.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/integer.h"
#include "common/text.h"
#include "rpc/parse_kv.h"

namespace talvorn {
namespace {

// Fields keep the order in which the text line shows them.
using Json = nlohmann::ordered_json;

enum class FieldType { TEXT, INTEGER, BOOLEAN };

struct OwnField {
  std::string_view key;
  FieldType type;
};

// The wallet's own fields that are not text. Every other field of its own
// lines is text, whatever it looks like: a recipient given as digits stays
// the text the user typed.
constexpr OwnField OWN_FIELDS[] = {
    {.key = "next_nonce", .type = FieldType::INTEGER},   {.key = "pub_bytes", .type = FieldType::INTEGER},
    {.key = "amount", .type = FieldType::INTEGER},       {.key = "fee", .type = FieldType::INTEGER},
    {.key = "nonce", .type = FieldType::INTEGER},        {.key = "height", .type = FieldType::INTEGER},
    {.key = "priv_printed", .type = FieldType::BOOLEAN}, {.key = "sealed", .type = FieldType::BOOLEAN},
    {.key = "watch_only", .type = FieldType::BOOLEAN},
};

FieldType own_field_type(std::string_view key) {
  for (const OwnField& field : OWN_FIELDS) {
    if (field.key == key) return field.type;
  }
  return FieldType::TEXT;
}

// An integer only when writing it back gives the same text: "007", "+7" and
// "-0" say something a number would lose, and stay text.
std::optional<std::int64_t> canonical_integer(std::string_view text) {
  const std::optional<std::int64_t> value = parse_int64(text);
  if (!value || std::to_string(*value) != text) return std::nullopt;
  return value;
}

Json own_value(std::string_view key, std::string_view value) {
  switch (own_field_type(key)) {
    case FieldType::INTEGER:
      if (const auto number = canonical_integer(value)) return *number;
      break;
    case FieldType::BOOLEAN:
      if (value == "0" || value == "1") return value == "1";
      break;
    case FieldType::TEXT:
      break;
  }
  return std::string(value);
}

// A node's values are untrusted text: a number or a boolean only when the
// text is exactly one, text otherwise.
Json node_value(const std::string& value) {
  if (const auto number = canonical_integer(value)) return *number;
  if (value == "true" || value == "false") return value == "true";
  return value;
}

// The key=value words of one of the wallet's own lines.
Json own_fields(std::string_view line) {
  Json object = Json::object();
  for (std::string_view word : split_words(line)) {
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) continue;
    object[std::string(word.substr(0, eq))] = own_value(word.substr(0, eq), word.substr(eq + 1));
  }
  return object;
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

using ObjectFn = Json (*)(const ParsedArgs& args, const std::string& result);

// A query prints the node's reply whatever it says; a script reading JSON
// is told of a refusal, or of a node that hung up, by the status instead.
Json query_reply(const ParsedArgs&, const std::string& reply) {
  if (reply.empty()) throw WalletError("the node closed the connection without a reply");
  if (reply.starts_with("error:")) throw WalletError(reply);
  return node_reply(reply);
}

// An accepted transfer's reply: refusals and silence have failed already.
Json accepted_reply(const ParsedArgs&, const std::string& reply) { return node_reply(reply); }

// A command without a form of its own: each line's fields beside the line.
Json lines_object(const ParsedArgs&, const std::string& result) {
  Json lines = Json::array();
  for_each_line(result, [&](std::string_view line) {
    Json entry = Json::object();
    entry["fields"] = own_fields(line);
    entry["raw"] = std::string(line);
    lines.push_back(std::move(entry));
  });
  Json object = Json::object();
  object["lines"] = std::move(lines);
  return object;
}

// A line of fields, then "NAME=PATH" on the second line. The path is the
// rest of the text as it stands, blanks and line breaks included; the
// fields are the wallet's own and hold neither.
Json fields_then_file(const ParsedArgs& args, const std::string& result) {
  const std::size_t end = result.find('\n');
  const std::string_view rest = std::string_view(result).substr(end == std::string::npos ? result.size() : end + 1);
  const std::size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return lines_object(args, result);
  Json object = own_fields(std::string_view(result).substr(0, end));
  object[std::string(rest.substr(0, eq))] = std::string(rest.substr(eq + 1));
  return object;
}

Json line_object(const ParsedArgs&, const std::string& result) { return own_fields(result); }

// One payment per line of history: its time and state, then its fields.
Json history_object(const ParsedArgs&, const std::string& result) {
  Json payments = Json::array();
  for_each_line(result, [&](std::string_view line) {
    const std::vector<std::string_view> words = split_words(line);
    Json payment = Json::object();
    if (words.size() >= 2) {
      payment["time"] = std::string(words[0]);
      payment["state"] = std::string(words[1]);
    }
    payment.update(own_fields(line));
    payments.push_back(std::move(payment));
  });
  Json object = Json::object();
  object["payments"] = std::move(payments);
  return object;
}

Json show_object(const ParsedArgs& args, const std::string& result) {
  if (!args.flag("checksummed")) return own_fields(result);
  Json object = Json::object();
  object["checksummed_address"] = result;
  return object;
}

struct JsonForm {
  std::string_view command;
  ObjectFn object;
};

// One row per command; docs/SCRIPTING.md lists the objects.
constexpr JsonForm FORMS[] = {
    {.command = "createwallet", .object = fields_then_file},
    {.command = "show", .object = show_object},
    {.command = "getinfo", .object = query_reply},
    {.command = "balance", .object = query_reply},
    {.command = "fee", .object = query_reply},
    {.command = "send", .object = accepted_reply},
    {.command = "mine", .object = query_reply},
    {.command = "encryptwallet", .object = fields_then_file},
    {.command = "decryptwallet", .object = fields_then_file},
    {.command = "restorewallet", .object = fields_then_file},
    {.command = "exportwatchonly", .object = fields_then_file},
    {.command = "preparetx", .object = fields_then_file},
    {.command = "signtx", .object = fields_then_file},
    {.command = "submittx", .object = accepted_reply},
    {.command = "checkphrase", .object = line_object},
    {.command = "history", .object = history_object},
};

ObjectFn object_for(std::string_view command) {
  for (const JsonForm& form : FORMS) {
    if (form.command == command) return form.object;
  }
  return lines_object;
}

}  // namespace

std::string json_result(const ParsedArgs& args, const std::string& result, const TransactionFile* accepted,
                        bool ascii_only) {
  Json object = object_for(args.command)(args, result);
  if (accepted != nullptr) {
    object["amount"] = accepted->amount;
    object["fee"] = accepted->fee;
    object["nonce"] = accepted->nonce;
  }
  return object.dump(-1, ' ', ascii_only, Json::error_handler_t::replace);
}

}  // namespace talvorn
