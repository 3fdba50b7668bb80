#pragma once
// The payment journal's line format: what the wallet did with a payment, one
// event a line, so that a person can read it and a torn line is just a line
// that does not parse.
//
//   TIME EVENT KEY=VALUE ...
//
// TIME is UTC in RFC 3339 ("2026-12-16T00:44:29Z"); the keys of each event
// are fixed, in a fixed order, by the table in journal_format.cc. Values are
// percent-encoded: every byte outside "!" to "~", and "%" itself, becomes
// %XX, so that no value (a path, a node's reply) can split the line or hold
// a control character. A value the event has no use for is "-".

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace talvorn {

// SUBMITTING is on disk before a signed transfer goes to the node, so that
// no transfer the node accepts is missing from the journal; EARLY is a
// submission the node found ahead of its turn, which keeps its nonce.
enum class JournalEvent { PREPARED, SIGNED, SUBMITTING, ACCEPTED, UNSAVED, REFUSED, EARLY, CONFIRMED, AGENT_SIGNED };

// "prepared", "signed", "submitting", "accepted", "unsaved", "refused",
// "early", "confirmed", "agent_signed".
std::string_view journal_event_name(JournalEvent event);

struct JournalEntry {
  std::string time;  // RFC 3339, UTC
  JournalEvent event = JournalEvent::PREPARED;
  // The event's keys, each with its decoded value; a key the event does not
  // define is not written.
  std::map<std::string, std::string> fields;

  // The value of key, or "-" when the entry has none.
  const std::string& field(const std::string& key) const;
  // The value of key as an integer, when it is one.
  std::optional<std::int64_t> integer(const std::string& key) const;
  bool operator==(const JournalEntry&) const = default;
};

// The longest node reply that goes into the journal, before encoding; a
// longer one is cut and ends in "...".
inline constexpr std::size_t MAX_JOURNAL_REPLY = 200;

// The reply as the journal keeps it: at most MAX_JOURNAL_REPLY bytes.
std::string journal_reply(std::string_view reply);

// "2026-12-16T00:44:29Z" for the given moment.
std::string rfc3339_utc(std::time_t moment);

// value as a line of the journal holds it: percent-encoded, "-" when empty;
// also safe to print on a terminal.
std::string journal_value(std::string_view value);
// The value that journal_value encoded as text, or nullopt for text that no
// value encodes to (a byte outside "!" to "~", a "%" without two hex
// digits); "-" reads as itself, not as none.
std::optional<std::string> decode_journal_value(std::string_view text);

// One line, without its line end.
std::string format_journal_line(const JournalEntry& entry);

// The entry of one line (without its line end), or nullopt for a line that
// is not one: torn, of an unknown event, or missing one of its keys.
std::optional<JournalEntry> parse_journal_line(std::string_view line);

}  // namespace talvorn
