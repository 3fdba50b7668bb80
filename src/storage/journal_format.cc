#include "storage/journal_format.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/hex.h"
#include "common/integer.h"
#include "common/text.h"

namespace talvorn {
namespace {

// The order of keys is their order on the line, and the parser accepts no other. The views point
// at string literals, so they stay valid for the whole run.
struct EventFormat {
  JournalEvent event;
  std::string_view name;
  std::vector<std::string_view> keys;
};

// file: the transaction file read or written ("-" for send); txid: as the
// node named it (tx_build or its acceptance); reply: the node's own words,
// bounded.
// height: the block that holds the transfer, once a wait saw it confirmed.
// agent_signed: a signature an unlocked agent gave out (no file).
const std::array<EventFormat, 9>& formats() {
  static const std::array<EventFormat, 9> table = {{
      {JournalEvent::PREPARED, "prepared", {"file", "from", "to", "amount", "fee", "nonce", "sign_hash", "txid"}},
      {JournalEvent::SIGNED, "signed", {"file", "from", "to", "amount", "fee", "nonce", "sign_hash"}},
      {JournalEvent::SUBMITTING, "submitting", {"file", "from", "to", "amount", "fee", "nonce", "sign_hash", "txid"}},
      {JournalEvent::ACCEPTED,
       "accepted",
       {"file", "from", "to", "amount", "fee", "nonce", "sign_hash", "txid", "reply"}},
      {JournalEvent::UNSAVED,
       "unsaved",
       {"file", "from", "to", "amount", "fee", "nonce", "sign_hash", "txid", "reply"}},
      {JournalEvent::REFUSED, "refused", {"file", "from", "to", "amount", "fee", "nonce", "sign_hash", "reply"}},
      {JournalEvent::EARLY, "early", {"file", "from", "to", "amount", "fee", "nonce", "sign_hash", "reply"}},
      {JournalEvent::CONFIRMED,
       "confirmed",
       {"file", "from", "to", "amount", "fee", "nonce", "sign_hash", "txid", "height"}},
      {JournalEvent::AGENT_SIGNED, "agent_signed", {"file", "from", "to", "amount", "fee", "nonce", "sign_hash"}},
  }};
  return table;
}

const EventFormat& format_of(JournalEvent event) {
  for (const EventFormat& format : formats()) {
    if (format.event == event) return format;
  }
  return formats().front();
}

// Bytes from 0x80 up fail whether char is signed (negative) or unsigned (not below 0x7f).
bool plain(char c) { return c > 0x20 && c < 0x7f && c != '%'; }

}  // namespace

std::string journal_value(std::string_view value) {
  if (value.empty()) return "-";
  if (value == "-") return "%2D";  // a value that is a dash, not none
  std::string out;
  for (char c : value) {
    if (plain(c)) {
      out += c;
    } else {
      // Escapes in upper case, as in a URL; either case is read back.
      out += '%';
      out += ascii_upper(hex_of_int(static_cast<unsigned char>(c), 1));
    }
  }
  return out;
}

namespace {

std::optional<std::string> decode(std::string_view text) {
  // Most values hold no escape: taken whole once checked.
  if (std::all_of(text.begin(), text.end(), plain)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!plain(text[i]) && text[i] != '%') return std::nullopt;
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_journal_value(std::string_view text) { return decode(text); }

namespace {

bool is_rfc3339_utc(std::string_view text) {
  static constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != SHAPE.size()) return false;
  for (std::size_t i = 0; i < SHAPE.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (SHAPE[i] == 'd' ? !digit : text[i] != SHAPE[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view journal_event_name(JournalEvent event) { return format_of(event).name; }

// The reference points into fields or at the static "-", so use it only while the entry and that
// value stay in place. An empty stored value also reads as "-".
const std::string& JournalEntry::field(const std::string& key) const {
  static const std::string NONE = "-";
  const auto it = fields.find(key);
  return it == fields.end() || it->second.empty() ? NONE : it->second;
}

std::optional<std::int64_t> JournalEntry::integer(const std::string& key) const { return parse_int64(field(key)); }

std::string journal_reply(std::string_view reply) {
  if (reply.size() <= MAX_JOURNAL_REPLY) return std::string(reply);
  // A 250-byte reply keeps its first 197 bytes and gains three dots, 200 in all.
  return std::string(reply.substr(0, MAX_JOURNAL_REPLY - 3)) + "...";
}

// From the calendar, not gmtime_r and strftime: the C library reads and maps
// /etc/localtime on their first use, at every payment, for a zone this text
// never shows.
std::string rfc3339_utc(std::time_t moment) {
  using namespace std::chrono;
  const sys_seconds at{seconds{moment}};
  // floor rounds towards the past, so the time of day is not negative: moment -1 becomes
  // 1969-12-31T23:59:59Z.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  char text[48];
  const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                                   static_cast<int>(time.seconds().count()));
  return std::string(text, static_cast<std::size_t>(length));
}

std::string format_journal_line(const JournalEntry& entry) {
  const EventFormat& format = format_of(entry.event);
  std::string line = entry.time + " " + std::string(format.name);
  // The table sets the order, not the map, which sorts its keys. A missing key is still written,
  // as key=-, since the parser counts the words.
  for (std::string_view key : format.keys) {
    const auto value = entry.fields.find(std::string(key));
    line += " " + std::string(key) + "=" + journal_value(value == entry.fields.end() ? "" : value->second);
  }
  return line;
}

std::optional<JournalEntry> parse_journal_line(std::string_view line) {
  // TIME EVENT, then the event's keys in order, one blank between words.
  const std::size_t time_end = line.find(' ');
  if (time_end == std::string_view::npos || !is_rfc3339_utc(line.substr(0, time_end))) return std::nullopt;
  line.remove_prefix(time_end + 1);
  const std::string_view name = line.substr(0, line.find(' '));
  for (const EventFormat& format : formats()) {
    if (name != format.name) continue;
    JournalEntry entry{std::string(line.data() - time_end - 1, time_end), format.event, {}};
    line.remove_prefix(std::min(line.size(), name.size() + 1));
    for (std::size_t i = 0; i < format.keys.size(); ++i) {
      const std::size_t end = line.find(' ');
      const std::string_view word = line.substr(0, end);
      const std::string_view key = format.keys[i];
      // The last key ends the line; every other is followed by one blank and a word.
      if ((i + 1 == format.keys.size()) != (end == std::string_view::npos)) return std::nullopt;
      if (!word.starts_with(key) || word.size() <= key.size() || word[key.size()] != '=') return std::nullopt;
      const std::string_view text = word.substr(key.size() + 1);
      std::optional<std::string> value = decode(text);
      if (!value) return std::nullopt;
      if (text != "-") entry.fields.emplace_hint(entry.fields.end(), std::string(key), std::move(*value));
      line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
    }
    return entry;
  }
  return std::nullopt;
}

}  // namespace talvorn
