/*
 * Builds the values that commands return and turns them into plain text. A line that already
 * exists as text comes in through PaymentLine::of_text, which cuts it into KEY=VALUE fields and
 * types each by its key and its spelling; a field made by a command gets its type from the Field
 * constructor it picks. Each CommandResult constructor sets one form and the members that form
 * uses, and text() reads the same members back by switching on the form. Values are stored as they
 * will be shown, so a field's type never changes the plain output.
 */
#include "app/command_result.h"

#include <utility>

#include "common/integer.h"
#include "common/text.h"

namespace talvorn {
namespace {

struct OwnField {
  std::string_view key;
  Field::Type type;
};

// The rule of docs/SCRIPTING.md: the wallet's own fields that are not text.
// Every other field is text, whatever it looks like: a recipient given as
// digits stays the text the user typed.
constexpr OwnField OWN_FIELDS[] = {
    {.key = "next_nonce", .type = Field::Type::INTEGER},
    {.key = "pub_bytes", .type = Field::Type::INTEGER},
    {.key = "amount", .type = Field::Type::INTEGER},
    {.key = "fee", .type = Field::Type::INTEGER},
    {.key = "nonce", .type = Field::Type::INTEGER},
    {.key = "height", .type = Field::Type::INTEGER},
    {.key = "confirmations", .type = Field::Type::INTEGER},
    {.key = "priv_printed", .type = Field::Type::FLAG},
    {.key = "sealed", .type = Field::Type::FLAG},
    {.key = "watch_only", .type = Field::Type::FLAG},
    {.key = "removed", .type = Field::Type::FLAG},
    {.key = "records", .type = Field::Type::INTEGER},
    {.key = "added", .type = Field::Type::INTEGER},
    {.key = "unchanged", .type = Field::Type::INTEGER},
    {.key = "skipped", .type = Field::Type::INTEGER},
    // unlock, unlock --status and lock; a limit that is "none" stays text.
    {.key = "unlocked", .type = Field::Type::FLAG},
    {.key = "locked", .type = Field::Type::FLAG},
    {.key = "seconds_left", .type = Field::Type::INTEGER},
    {.key = "max_amount", .type = Field::Type::INTEGER},
    {.key = "max_total", .type = Field::Type::INTEGER},
    {.key = "spent", .type = Field::Type::INTEGER},
    {.key = "left", .type = Field::Type::INTEGER},
    {.key = "signatures", .type = Field::Type::INTEGER},
    {.key = "pid", .type = Field::Type::INTEGER},
};

// Takes the first match from the top, so a second entry for a key would have no effect. A key that
// is not in the table counts as text, so a new numeric field needs an entry here before
// fields_of_words types it as a number.
Field::Type own_field_type(std::string_view key) {
  for (const OwnField& field : OWN_FIELDS) {
    if (field.key == key) return field.type;
  }
  return Field::Type::TEXT;
}

// A value read back as text has its key's type when it is written as one.
Field::Type read_type(std::string_view key, std::string_view value) {
  // The key only proposes a type, and the spelling has to agree: height=12 becomes INTEGER,
  // height=007 stays TEXT, locked=1 becomes FLAG and locked=yes stays TEXT. No value is rejected
  // or rewritten.
  switch (own_field_type(key)) {
    case Field::Type::INTEGER:
      return is_canonical_integer(value) ? Field::Type::INTEGER : Field::Type::TEXT;
    case Field::Type::FLAG:
      return value == "0" || value == "1" ? Field::Type::FLAG : Field::Type::TEXT;
    case Field::Type::TEXT:
      break;
  }
  return Field::Type::TEXT;
}

}  // namespace

// "007", "+7" and "-0" say something a number would lose, and stay text.
bool is_canonical_integer(std::string_view text) {
  // Parses, prints again and compares: "007" can at best come back as "7", which differs, while
  // "-5" returns unchanged. Where parse_int64 gives no value, the answer is false.
  const std::optional<std::int64_t> value = parse_int64(text);
  return value && std::to_string(*value) == text;
}

// TEXT whatever the key, with no look at OWN_FIELDS: a field built here under the key amount is
// still text, unlike one read by fields_of_words.
Field Field::of_text(std::string key, std::string value) {
  return {.key = std::move(key), .type = Type::TEXT, .text = std::move(value)};
}

Field Field::of_integer(std::string key, std::int64_t value) {
  return {.key = std::move(key), .type = Type::INTEGER, .text = std::to_string(value)};
}

Field Field::of_flag(std::string key, bool value) {
  return {.key = std::move(key), .type = Type::FLAG, .text = value ? "1" : "0"};
}

std::string line_text(const FieldLine& line) {
  std::string text;
  for (const Field& field : line) {
    // An empty text marks the first field. Each field adds at least its '=', so later ones are set
    // off by exactly one space.
    if (!text.empty()) text += ' ';
    text += field.key;
    text += '=';
    text += field.text;
  }
  return text;
}

FieldLine fields_of_words(std::string_view line) {
  FieldLine fields;
  for (std::string_view word : split_words(line)) {
    // Only the first '=' separates: note=a=b gives the key note and the value a=b, and fee= gives
    // an empty value, which stays TEXT.
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = word.substr(0, eq);
    const std::string_view value = word.substr(eq + 1);
    fields.push_back({.key = std::string(key), .type = read_type(key, value), .text = std::string(value)});
  }
  return fields;
}

PaymentLine PaymentLine::of_text(std::string line) {
  PaymentLine payment;
  // The views in words point into line, so the move into payment.text has to stay last: time,
  // state and fields are all read from line before it. With fewer than two words, both time and
  // state stay unset.
  const std::vector<std::string_view> words = split_words(line);
  if (words.size() >= 2) {
    payment.time = std::string(words[0]);
    payment.state = std::string(words[1]);
  }
  payment.fields = fields_of_words(line);
  payment.text = std::move(line);
  return payment;
}

CommandResult CommandResult::fields(FieldLine line) {
  CommandResult result(Form::FIELDS);
  result._line = std::move(line);
  return result;
}

CommandResult CommandResult::fields_and_file(FieldLine line, std::string name, std::string path) {
  CommandResult result(Form::FIELDS_AND_FILE);
  result._line = std::move(line);
  result._file_name = std::move(name);
  result._file_path = std::move(path);
  return result;
}

CommandResult CommandResult::address(std::string checksummed, std::string qr_drawing) {
  CommandResult result(Form::ADDRESS);
  result._word = std::move(checksummed);
  result._qr_drawing = std::move(qr_drawing);
  return result;
}

CommandResult CommandResult::query_reply(std::string reply) {
  CommandResult result(Form::QUERY_REPLY);
  result._word = std::move(reply);
  return result;
}

CommandResult CommandResult::accepted_reply(std::string reply, std::optional<Paid> paid) {
  CommandResult result(Form::ACCEPTED_REPLY);
  result._word = std::move(reply);
  result._paid = paid;
  return result;
}

CommandResult CommandResult::payments(std::vector<PaymentLine> payments) {
  CommandResult result(Form::PAYMENTS);
  result._payments = std::move(payments);
  return result;
}

// The form stays PAYMENTS, so code that switches on form() treats both alike and tells them apart
// by lines_key().
CommandResult CommandResult::labels(std::vector<PaymentLine> labels) {
  CommandResult result = payments(std::move(labels));
  result._lines_key = "labels";
  return result;
}

CommandResult CommandResult::block(std::string block, std::string key, FieldLine fields) {
  CommandResult result(Form::BLOCK);
  result._word = std::move(block);
  result._file_name = std::move(key);
  result._line = std::move(fields);
  return result;
}

std::string CommandResult::text() const {
  switch (_form) {
    case Form::FIELDS:
      return line_text(_line);
    case Form::FIELDS_AND_FILE:
      return line_text(_line) + "\n" + _file_name + "=" + _file_path;
    case Form::ADDRESS:
      return _qr_drawing.empty() ? _word : _qr_drawing + "\n" + _word;
    case Form::QUERY_REPLY:
    case Form::ACCEPTED_REPLY:
      return _word;
    case Form::BLOCK:
      // It ends in its own line end, which printing adds.
      return _word.ends_with('\n') ? _word.substr(0, _word.size() - 1) : _word;
    case Form::PAYMENTS:
      break;
  }
  std::string text;
  for (const PaymentLine& payment : _payments) {
    if (!text.empty()) text += '\n';
    text += payment.text;
  }
  return text;
}

}  // namespace talvorn
