/*
 * Turns transfers and blocks into the log's checksummed lines and back. Both writers build the
 * bare text and pass it through sealed(). parse_record() tests the checksum first and answers a
 * mismatch with nullopt, so Fields only sees text that matched, and its complaints are thrown as
 * StateFormatError. The order of fields in the writers and in parse_record() must stay the same.
 */
#include "devnode/state_log_format.h"

#include <vector>

#include "common/integer.h"
#include "devnode/hashing.h"
#include "devnode/state_format.h"

namespace talvorn::devnode {
namespace {

constexpr std::size_t HASH_DIGITS = 64;
constexpr std::size_t ADDRESS_DIGITS = 128;

std::string sealed(std::string line) {
  // The right side is computed before the append, so the digest covers the text without the blank
  // that precedes it, just as parse_record() cuts it.
  line += ' ' + sha3_256_hex(line) + '\n';
  return line;
}

// The words of one checked line, read in order with the line's number in
// every error.
class Fields {
 public:
  Fields(std::string_view line, int number) : _number(number) {
    // Blanks are not merged: two in a row give an empty word, and an empty line gives one, so
    // keyword() has a word to return.
    std::size_t start = 0;
    for (;;) {
      const std::size_t blank = line.find(' ', start);
      _words.push_back(line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
      if (blank == std::string_view::npos) break;
      start = blank + 1;
    }
  }

  std::string_view keyword() const { return _words.front(); }

  // Must run before integer() and hex(), which index _words unchecked. The keyword is word 0, so
  // six fields make seven words.
  void expect_count(std::size_t fields) const {
    if (_words.size() != fields + 1) {
      fail("a '" + std::string(keyword()) + "' line has " + std::to_string(fields) + " fields, this one " +
           std::to_string(_words.size() - 1));
    }
  }

  std::int64_t integer(std::size_t at, std::string_view field, std::int64_t min) const {
    const std::string_view word = _words[at];
    std::optional<std::int64_t> value = parse_int64(word);
    // Writing the number back admits one spelling per value: 007 would return as 7 and is refused.
    if (!value || std::to_string(*value) != word) fail(std::string(field) + " is not a decimal integer");
    if (*value < min) fail(std::string(field) + " is below " + std::to_string(min));
    return *value;
  }

  std::string hex(std::size_t at, std::size_t digits, std::string_view field) const {
    if (!is_lower_hex(_words[at], digits)) {
      fail(std::string(field) + " is not " + std::to_string(digits) + " lower-case hex digits");
    }
    return std::string(_words[at]);
  }

  [[noreturn]] void fail(const std::string& message) const {
    throw StateFormatError("line " + std::to_string(_number) + ": " + message);
  }

 private:
  std::vector<std::string_view> _words;
  int _number;
};

}  // namespace

std::string transfer_record(const Transfer& t) {
  return sealed("tx " + t.txid + ' ' + t.from + ' ' + t.to + ' ' + std::to_string(t.amount) + ' ' +
                std::to_string(t.fee) + ' ' + std::to_string(t.nonce));
}

std::string block_record(const Block& b) {
  return sealed("block " + std::to_string(b.height) + ' ' + b.hash + ' ' + b.prev_hash + ' ' + b.miner + ' ' +
                std::to_string(b.reward) + ' ' + std::to_string(b.transfers.size()));
}

std::optional<LogRecord> parse_record(std::string_view line, int number) {
  // The last blank parts the checksum from the text it covers.
  const std::size_t blank = line.rfind(' ');
  if (blank == std::string_view::npos || line.substr(blank + 1) != sha3_256_hex(line.substr(0, blank))) {
    return std::nullopt;
  }
  const Fields in(line.substr(0, blank), number);
  LogRecord record;
  if (in.keyword() == "tx") {
    in.expect_count(6);
    // Braced initialisers run left to right, so the first bad field is the one reported.
    record.transfer = {in.hex(1, HASH_DIGITS, "txid"),
                       in.hex(2, ADDRESS_DIGITS, "sender"),
                       in.hex(3, ADDRESS_DIGITS, "recipient"),
                       in.integer(4, "amount", 1),
                       in.integer(5, "fee", 0),
                       in.integer(6, "nonce", 1)};
  } else if (in.keyword() == "block") {
    in.expect_count(6);
    record.is_block = true;
    record.block = {in.integer(1, "height", 1),
                    in.hex(2, HASH_DIGITS, "block hash"),
                    in.hex(3, HASH_DIGITS, "previous hash"),
                    in.hex(4, ADDRESS_DIGITS, "miner"),
                    in.integer(5, "reward", 0),
                    {}};
    record.transfer_count = in.integer(6, "transfer count", 0);
  } else {
    in.fail("expected a 'tx' or 'block' line");
  }
  return record;
}

}  // namespace talvorn::devnode
