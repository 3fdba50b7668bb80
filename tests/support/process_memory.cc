/*
 * Inspects another process through /proc. regions_of parses smaps into mappings with their address
 * range, read permission, path and VmFlags; count_copies walks that list, reads the mappings it
 * does not skip through /proc/PID/mem, and sorts the matches by those flags. Nothing here pauses
 * the process, so its memory can change between the two reads.
 */
#include "support/process_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/fd.h"
#include "common/text.h"

namespace talvorn::test_support {
namespace {

bool is_lower_hex(const std::string& piece) {
  return !piece.empty() && piece.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::vector<MemoryRegion> regions_of(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<MemoryRegion> regions;
  std::string line;
  while (std::getline(smaps, line)) {
    // A mapping's line begins "start-end perms"; the others are "Key: value".
    char* rest = nullptr;
    // A key can begin with hex digits too: "AnonHugePages" parses as a and stops at n, so the dash
    // after the number is what marks a mapping.
    const unsigned long start = std::strtoul(line.c_str(), &rest, 16);
    const bool mapping = rest != line.c_str() && *rest == '-';
    const unsigned long end = mapping ? std::strtoul(rest + 1, &rest, 16) : 0;
    if (mapping && *rest == ' ' && rest[1] != '\0') {
      MemoryRegion r{start, end, rest[1] == 'r', "", ""};
      const std::size_t name_at = line.find('/');
      if (name_at != std::string::npos) r.name = line.substr(name_at);
      regions.push_back(r);
    } else if (line.starts_with("VmFlags:") && !regions.empty()) {
      // The space after the colon stays, so " dd" and " lo" also match when the flag comes first.
      regions.back().flags = line.substr(8);
    }
  }
  return regions;
}

char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or a ')', so the last one
  // counts: "7 (a) b) S 1" gives S.
  const std::size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

Copies count_copies(pid_t pid, const std::string& piece) {
  Fd mem(::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!mem.valid()) return {-1, 0, 0};
  const bool text = is_lower_hex(piece);
  Copies copies;
  for (const MemoryRegion& r : regions_of(pid)) {
    // Sanitizer shadow memory is terabytes of reserved address space; the
    // wallet's own memory is a few MiB.
    if (!r.readable || r.name == "[vvar]" || r.name == "[vsyscall]" || r.end - r.start > (1ul << 30)) continue;
    std::string bytes(r.end - r.start, '\0');
    const ssize_t n = ::pread(mem.get(), bytes.data(), bytes.size(), static_cast<off_t>(r.start));
    if (n <= 0) continue;
    bytes.resize(static_cast<std::size_t>(n));
    if (text) {
      for (char& c : bytes) c = ascii_lower(c);
    }
    // Matches do not overlap: "aa" is found once in "aaa". One match can raise both counters
    // below.
    for (std::size_t at = bytes.find(piece); at != std::string::npos; at = bytes.find(piece, at + piece.size())) {
      ++copies.total;
      if (r.flags.find(" dd") == std::string::npos) ++copies.not_dump_excluded;
      if (r.flags.find(" lo") == std::string::npos) ++copies.not_locked;
    }
  }
  return copies;
}

}  // namespace talvorn::test_support
