/*
 * Writes and reads the state text. format_state appends the header, blocks and mempool, then a
 * checksum over all of it. parse_state goes the other way: checked_body verifies and strips the
 * checksum line, and a LineReader walks the rest in order, each step naming the keyword and field
 * count it expects. The first departure throws StateFormatError, so a caller gets a complete
 * ChainState or none.
 */
#include "devnode/state_format.h"

#include <cstdint>
#include <optional>

#include "common/integer.h"
#include "devnode/hashing.h"

namespace talvorn::devnode {
namespace {

constexpr std::string_view HEADER = "talvorn-devnode-state 1";
constexpr std::string_view CHECKSUM_KEY = "sha3-256 ";
constexpr std::size_t HASH_DIGITS = 64;

void append_transfer(std::string& out, const Transfer& t) {
  out += "tx " + t.txid + ' ' + t.from + ' ' + t.to + ' ' + std::to_string(t.amount) + ' ' + std::to_string(t.fee) +
         ' ' + std::to_string(t.nonce) + '\n';
}

// Reads the lines of a checked text one at a time, with their numbers.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : _text(text) {}

  bool done() const { return _pos >= _text.size(); }

  // The first word of the next line, "" at the end.
  std::string_view peek_keyword() const {
    if (done()) return {};
    const std::string_view rest = _text.substr(_pos);
    return rest.substr(0, rest.find_first_of(" \n"));
  }

  // The next line split at single blanks; `keyword` must be its first word
  // and `fields` the count of words after it.
  std::vector<std::string_view> next(std::string_view keyword, std::size_t fields) {
    if (done()) fail("expected a '" + std::string(keyword) + "' line, found the end of the file");
    const std::size_t end = _text.find('\n', _pos);  // present: the text ends with LF
    const std::string_view line = _text.substr(_pos, end - _pos);
    _pos = end + 1;
    ++_number;
    // Each blank ends a word, so doubled blanks are not skipped: "a  b" gives "a", "" and "b", and
    // the extra empty word makes the field count wrong.
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (;;) {
      const std::size_t blank = line.find(' ', start);
      words.push_back(line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
      if (blank == std::string_view::npos) break;
      start = blank + 1;
    }
    if (words.front() != keyword) fail("expected a '" + std::string(keyword) + "' line");
    if (words.size() != fields + 1) {
      fail("a '" + std::string(keyword) + "' line has " + std::to_string(fields) + " fields, this one " +
           std::to_string(words.size() - 1));
    }
    words.erase(words.begin());
    // The words are views into the text given to the reader, so whatever outlives that text has to
    // be copied, as hex() does.
    return words;
  }

  std::int64_t integer(std::string_view word, std::string_view field, std::int64_t min) const {
    std::optional<std::int64_t> value = parse_int64(word);
    // Printing the value back and comparing admits one spelling per number: "007" would print as
    // "7" and is refused, as are "+7" and "-0".
    if (!value || std::to_string(*value) != word) fail(std::string(field) + " is not a decimal integer");
    if (*value < min) fail(std::string(field) + " is below " + std::to_string(min));
    return *value;
  }

  std::string hex(std::string_view word, std::size_t digits, std::string_view field) const {
    if (!is_lower_hex(word, digits)) {
      fail(std::string(field) + " is not " + std::to_string(digits) + " lower-case hex digits");
    }
    return std::string(word);
  }

  // For a line that is out of place as a whole.
  [[noreturn]] void fail_at_next(const std::string& message) {
    // _number counts the lines already read, so it moves on by one to name the line still waiting.
    ++_number;
    fail(message);
  }

  [[noreturn]] void fail(const std::string& message) const {
    throw StateFormatError("line " + std::to_string(_number) + ": " + message);
  }

 private:
  std::string_view _text;
  std::size_t _pos = 0;
  int _number = 0;
};

Transfer read_transfer(LineReader& in) {
  const auto w = in.next("tx", 6);
  // Braces evaluate their elements from left to right, so with several bad fields the leftmost is
  // the one reported.
  return {in.hex(w[0], HASH_DIGITS, "txid"), in.hex(w[1], 128, "sender"), in.hex(w[2], 128, "recipient"),
          in.integer(w[3], "amount", 1),     in.integer(w[4], "fee", 0),  in.integer(w[5], "nonce", 1)};
}

std::vector<Transfer> read_transfers(LineReader& in, std::int64_t count) {
  std::vector<Transfer> out;
  // Memory grows with the lines really found. Nothing is reserved from count, so a huge count in a
  // short file ends in a parse error at the first missing line.
  for (std::int64_t i = 0; i < count; ++i) out.push_back(read_transfer(in));
  return out;
}

// The text before the checksum line, once the checksum matches.
std::string_view checked_body(std::string_view text) {
  if (text.empty()) throw StateFormatError("the file is empty");
  if (text.back() != '\n') throw StateFormatError("the file does not end with a line break (truncated?)");
  // Without the final LF, rfind finds the one before the last line. For "a\nsha3-256 X\n" it finds
  // index 1, so start is 2 and the body is "a\n", its LF included.
  const std::string_view lines = text.substr(0, text.size() - 1);
  const std::size_t last = lines.rfind('\n');
  const std::size_t start = last == std::string_view::npos ? 0 : last + 1;
  const std::string_view line = lines.substr(start);
  if (line.substr(0, CHECKSUM_KEY.size()) != CHECKSUM_KEY) {
    throw StateFormatError("the last line is not the checksum (truncated?)");
  }
  const std::string_view body = text.substr(0, start);
  if (line.substr(CHECKSUM_KEY.size()) != sha3_256_hex(body)) {
    throw StateFormatError("checksum mismatch: the file is damaged");
  }
  return body;
}

}  // namespace

std::string format_state(const std::vector<Block>& blocks, const std::vector<Transfer>& mempool) {
  std::string out = std::string(HEADER) + '\n';
  for (const Block& b : blocks) {
    out += "block " + std::to_string(b.height) + ' ' + b.hash + ' ' + b.prev_hash + ' ' + b.miner + ' ' +
           std::to_string(b.reward) + ' ' + std::to_string(b.transfers.size()) + '\n';
    for (const Transfer& t : b.transfers) append_transfer(out, t);
  }
  out += "mempool " + std::to_string(mempool.size()) + '\n';
  for (const Transfer& t : mempool) append_transfer(out, t);
  // The right-hand side is computed before anything is appended, so the hash covers the text up to
  // and including the LF of the last mempool line, the same bytes that checked_body hashes.
  out += std::string(CHECKSUM_KEY) + sha3_256_hex(out) + '\n';
  return out;
}

ChainState parse_state(std::string_view text) {
  LineReader in(checked_body(text));
  // HEADER is split at its blank into the keyword "talvorn-devnode-state" and the version "1", so
  // a text with another version gets a message of its own.
  const std::string_view version = in.next(HEADER.substr(0, HEADER.find(' ')), 1)[0];
  if (version != HEADER.substr(HEADER.find(' ') + 1)) in.fail("unknown state version " + std::string(version));
  ChainState state;
  // At the end of the text the keyword is "", which ends the loop and leaves it to the mempool
  // step to report the missing line.
  while (in.peek_keyword() == "block") {
    const auto w = in.next("block", 6);
    Block b{in.integer(w[0], "height", 1),
            in.hex(w[1], HASH_DIGITS, "block hash"),
            in.hex(w[2], HASH_DIGITS, "previous hash"),
            in.hex(w[3], 128, "miner"),
            in.integer(w[4], "reward", 0),
            {}};
    b.transfers = read_transfers(in, in.integer(w[5], "transfer count", 0));
    state.blocks.push_back(std::move(b));
  }
  const auto w = in.next("mempool", 1);
  state.mempool = read_transfers(in, in.integer(w[0], "mempool count", 0));
  // Catches a mempool count that is too low: with "mempool 1" and two tx lines, the second would
  // otherwise be dropped silently.
  if (!in.done()) in.fail_at_next("unexpected line after the mempool");
  return state;
}

}  // namespace talvorn::devnode
