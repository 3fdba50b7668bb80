#include "rpc/peer_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace talvorn {
namespace {

// sl local rem st queues timer retransmits uid timeout inode ...
constexpr std::size_t LOCAL_FIELD = 1, REMOTE_FIELD = 2, STATE_FIELD = 3, UID_FIELD = 7, INODE_FIELD = 9;

using Fields = std::array<std::string_view, INODE_FIELD + 1>;

// The fields up to the inode, split at blanks by hand: a busy machine lists
// thousands of sockets. Returns how many it found.
std::size_t split_fields(std::string_view line, Fields& fields) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t count = 0, at = 0;
  while (count < fields.size()) {
    while (at < line.size() && blank(line[at])) ++at;
    if (at == line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && !blank(line[at])) ++at;
    fields[count++] = line.substr(start, at - start);
  }
  return count;
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "ADDRESS:PORT" in hex. The kernel prints an address as 32-bit words, each
// word the value it holds in memory: read back in this machine's byte order,
// the words give the address's bytes in network order.
std::optional<Endpoint> endpoint_field(std::string_view field) {
  const std::size_t colon = field.find(':');
  if (colon == std::string_view::npos || field.size() - colon - 1 != 4) return std::nullopt;
  const std::string_view hex = field.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  const auto port = parse_number<std::uint16_t>(field.substr(colon + 1), 16);
  if (!port) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < hex.size(); i += 8) {
    const auto word = parse_number<std::uint32_t>(hex.substr(i, 8), 16);
    if (!word) return std::nullopt;
    std::memcpy(bytes.data() + i / 2, &*word, 4);
  }
  return endpoint_of(bytes.data(), hex.size() / 2, *port);
}

std::optional<PeerSocket> row_of(std::string_view line, const ConnectionEnds& ends) {
  Fields f;
  if (split_fields(line, f) != f.size()) return std::nullopt;
  const auto local = endpoint_field(f[LOCAL_FIELD]);
  const auto remote = endpoint_field(f[REMOTE_FIELD]);
  if (!local || !remote || *local != ends.peer || *remote != ends.local) return std::nullopt;
  const auto state = parse_number<unsigned>(f[STATE_FIELD], 16);
  const auto uid = parse_number<uid_t>(f[UID_FIELD], 10);
  const auto inode = parse_number<std::uint64_t>(f[INODE_FIELD], 10);
  if (!state || *state == TCP_STATE_LISTEN || !uid || !inode) return std::nullopt;
  return PeerSocket{true, *state, *uid, *inode};
}

}  // namespace

std::optional<PeerSocket> peer_in_table(std::string_view table, const ConnectionEnds& ends) {
  while (!table.empty()) {
    const std::size_t end = std::min(table.find('\n'), table.size());
    if (auto row = row_of(table.substr(0, end), ends)) return row;
    table.remove_prefix(std::min(end + 1, table.size()));
  }
  return std::nullopt;
}

}  // namespace talvorn
