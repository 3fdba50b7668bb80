#include "devnode/state_log_reader.h"

#include <errno.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "devnode/state_format.h"
#include "devnode/state_log_format.h"

namespace talvorn::devnode {
namespace {

// Far beyond any record: a longer line is damage, not a record.
constexpr std::size_t MAX_LINE = 4096;
constexpr std::size_t CHUNK = std::size_t{1} << 20;

// The file's lines, read a chunk at a time.
class LineStream {
 public:
  LineStream(int fd, std::string what) : _fd(fd), _what(std::move(what)) {}

  struct Line {
    std::string_view text;  // without its LF
    bool ended = false;     // whether an LF ended it (the file's last line may lack one)
  };

  // The next line, or nullopt at the end of the file. The text stays valid
  // until the next call.
  std::optional<Line> next() {
    _consumed += _pending;
    _pos += _pending;
    _pending = 0;
    std::size_t lf = _buffer.find('\n', _pos);
    while (lf == std::string::npos && !_eof && _buffer.size() - _pos <= MAX_LINE) {
      fill();
      lf = _buffer.find('\n', _pos);
    }
    if (lf == std::string::npos) {
      if (_pos == _buffer.size()) return std::nullopt;
      // Cut short, or damage longer than any record: the rest as one line.
      _pending = _buffer.size() - _pos;
      return Line{std::string_view(_buffer).substr(_pos), false};
    }
    _pending = lf + 1 - _pos;
    return Line{std::string_view(_buffer).substr(_pos, lf - _pos), true};
  }

  // Whether nothing follows the line last returned.
  bool at_end() {
    if (_pos + _pending < _buffer.size()) return false;
    if (!_eof) fill();
    return _pos + _pending >= _buffer.size();
  }

  // The bytes before the line last returned.
  std::uint64_t consumed() const { return _consumed; }

 private:
  void fill() {
    _buffer.erase(0, _pos);
    _pos = 0;
    const std::size_t had = _buffer.size();
    _buffer.resize(had + CHUNK);
    ssize_t n;
    do {
      n = ::read(_fd, _buffer.data() + had, CHUNK);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int error = errno;
      _buffer.resize(had);
      throw_os_error(error, "read " + _what);
    }
    _buffer.resize(had + static_cast<std::size_t>(n));
    if (n == 0) _eof = true;
  }

  int _fd;
  std::string _what;
  std::string _buffer;
  std::size_t _pos = 0;
  std::size_t _pending = 0;  // the length of the line last returned, with its LF
  std::uint64_t _consumed = 0;
  bool _eof = false;
};

}  // namespace

ReadLog read_state_log(int fd, const Policy& policy, const std::string& what) {
  LineStream lines(fd, what);
  std::optional<LineStream::Line> header = lines.next();
  if (!header || !header->ended || header->text != STATE_LOG_HEADER) {
    throw StateFormatError("line 1: expected '" + std::string(STATE_LOG_HEADER) + "'");
  }
  ReadLog read{Ledger(policy), 0};
  std::vector<Transfer> waiting;  // logged since the last block
  int number = 1;
  while (std::optional<LineStream::Line> line = lines.next()) {
    ++number;
    std::optional<LogRecord> record = line->ended ? parse_record(line->text, number) : std::nullopt;
    if (!record) {
      if (lines.at_end()) break;  // the torn tail
      throw StateFormatError("line " + std::to_string(number) + ": checksum mismatch: the line is damaged");
    }
    if (record->is_block) {
      if (record->transfer_count != static_cast<std::int64_t>(waiting.size())) {
        throw StateFormatError("line " + std::to_string(number) + ": the block confirms " +
                               std::to_string(record->transfer_count) + " transfers, " +
                               std::to_string(waiting.size()) + " are waiting");
      }
      record->block.transfers = std::exchange(waiting, {});
      read.ledger.restore_block(std::move(record->block));
    } else {
      waiting.push_back(std::move(record->transfer));
    }
  }
  read.whole_bytes = lines.consumed();
  for (const Transfer& t : waiting) read.ledger.restore_pending(t);
  return read;
}

}  // namespace talvorn::devnode
