#include "rpc/listener_owner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

namespace talvorn {
namespace {

constexpr std::string_view LISTEN_STATE = "0A";
constexpr std::size_t UID_FIELD = 7;  // sl local rem st queues timer retransmits uid ...

using Fields = std::array<std::string_view, UID_FIELD + 1>;

// The fields up to the uid, split at blanks by hand: the wallet reads the
// whole socket table before every request, and a busy machine lists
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

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// The kernel prints an address as 32-bit words in hex, each word the value
// it holds in memory: read back in this machine's byte order, the words give
// the address's bytes in network order.
std::optional<std::vector<std::uint8_t>> address_bytes(std::string_view hex) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 8) {
    const auto word = parse_number<std::uint32_t>(hex.substr(i, 8), 16);
    if (!word) return std::nullopt;
    std::array<std::uint8_t, 4> raw{};
    std::memcpy(raw.data(), &*word, raw.size());
    bytes.insert(bytes.end(), raw.begin(), raw.end());
  }
  return bytes;
}

bool all_zero(const std::uint8_t* begin, const std::uint8_t* end) {
  return std::all_of(begin, end, [](std::uint8_t b) { return b == 0; });
}

std::optional<uid_t> owner_of(std::string_view line, int port) {
  Fields f;
  if (split_fields(line, f) != f.size() || !iequal(f[3], LISTEN_STATE)) return std::nullopt;
  const std::size_t colon = f[1].find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto local_port = parse_number<unsigned>(f[1].substr(colon + 1), 16);
  if (!local_port || f[1].size() - colon - 1 != 4 || static_cast<int>(*local_port) != port) return std::nullopt;
  const auto address = address_bytes(f[1].substr(0, colon));
  const auto uid = parse_number<uid_t>(f[UID_FIELD], 10);
  if (!address || !reachable_from_loopback(*address) || !uid) return std::nullopt;
  return uid;
}

}  // namespace

bool reachable_from_loopback(const std::vector<std::uint8_t>& a) {
  if (a.size() == 4) return a[0] == 127 || all_zero(a.data(), a.data() + 4);
  const std::uint8_t* p = a.data();
  if (all_zero(p, p + 15)) return p[15] == 0 || p[15] == 1;                      // :: or ::1
  return all_zero(p, p + 10) && p[10] == 0xff && p[11] == 0xff && p[12] == 127;  // ::ffff:127.x.x.x
}

std::vector<uid_t> loopback_listener_owners(std::string_view table, int port) {
  std::vector<uid_t> owners;
  while (!table.empty()) {
    const std::size_t end = std::min(table.find('\n'), table.size());
    if (const auto uid = owner_of(table.substr(0, end), port)) owners.push_back(*uid);
    table.remove_prefix(std::min(end + 1, table.size()));
  }
  return owners;
}

}  // namespace talvorn
