#pragma once
// What a command prints, as one value: its text and its --json object are
// both made from it (app/json_output.h writes the object), so that the two
// carry the same fields with the same values. A result is one of a few
// forms, each named by its constructor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvorn {

// One KEY=VALUE of a line, with the type its value has in --json.
struct Field {
  enum class Type { TEXT, INTEGER, FLAG };
  std::string key;
  Type type = Type::TEXT;
  std::string text;  // the value as the line shows it: a flag as 1 or 0

  static Field of_text(std::string key, std::string value);
  static Field of_integer(std::string key, std::int64_t value);
  static Field of_flag(std::string key, bool value);
};

// The fields of one line, in the order the line shows them.
using FieldLine = std::vector<Field>;

// "KEY=VALUE KEY=VALUE ...".
std::string line_text(const FieldLine& line);

// Whether text is a number as --json types it: exactly the decimal form of
// a 64-bit integer ("12", "-5"; not "007", "+7", "-0"), which a number would
// write back the same.
bool is_canonical_integer(std::string_view text);

// The wallet's own fields of a line it reads back as text (a payment of the
// journal): the KEY=VALUE words, typed by the rule of docs/SCRIPTING.md by
// their key. A word without "=" is not a field.
FieldLine fields_of_words(std::string_view line);

// A payment of the history: its time and state (its first two words), then
// its fields; text is the line as the journal's reader made it.
struct PaymentLine {
  std::string text;
  std::optional<std::string> time;
  std::optional<std::string> state;
  FieldLine fields;

  static PaymentLine of_text(std::string line);
};

// The amount, fee and nonce of a transfer the node accepted, which its
// reply need not say.
struct Paid {
  std::int64_t amount = 0;
  std::int64_t fee = 0;
  std::int64_t nonce = 0;
};

class CommandResult {
 public:
  enum class Form {
    FIELDS,           // one line of the wallet's fields
    FIELDS_AND_FILE,  // a line of fields, then NAME=PATH of the file written
    ADDRESS,          // the checksummed address, drawn as a QR code above it when asked for
    QUERY_REPLY,      // a node's reply as it came, whatever it says
    ACCEPTED_REPLY,   // the reply to a transfer the node accepted
    PAYMENTS,         // one line per payment, none for none (or per label: labels)
    BLOCK,            // a block of lines (a message proof), its fields beside it under --json
  };

  static CommandResult fields(FieldLine line);
  static CommandResult fields_and_file(FieldLine line, std::string name, std::string path);
  static CommandResult address(std::string checksummed, std::string qr_drawing = {});
  static CommandResult query_reply(std::string reply);
  static CommandResult accepted_reply(std::string reply, std::optional<Paid> paid);
  static CommandResult payments(std::vector<PaymentLine> payments);
  // Lines of the same form under another --json key: the address book's.
  static CommandResult labels(std::vector<PaymentLine> labels);
  // The block as the text; --json has the fields, then the block under key.
  static CommandResult block(std::string block, std::string key, FieldLine fields);

  Form form() const { return _form; }
  // What the command prints without --json.
  std::string text() const;

  const FieldLine& line() const { return _line; }
  // The --json key of the file written, or of the block.
  const std::string& file_name() const { return _file_name; }
  const std::string& file_path() const { return _file_path; }
  // The address, the node's reply, or the block.
  const std::string& word() const { return _word; }
  const std::optional<Paid>& paid() const { return _paid; }
  // The address as a QR code for the eye, or nothing; --json never has it.
  const std::string& qr_drawing() const { return _qr_drawing; }
  const std::vector<PaymentLine>& payment_lines() const { return _payments; }
  // The --json key of the lines: "payments" or "labels".
  const std::string& lines_key() const { return _lines_key; }

 private:
  explicit CommandResult(Form form) : _form(form) {}

  Form _form;
  FieldLine _line;
  std::string _file_name;
  std::string _lines_key = "payments";
  std::string _file_path;
  std::string _word;
  std::optional<Paid> _paid;
  std::string _qr_drawing;
  std::vector<PaymentLine> _payments;
};

}  // namespace talvorn
