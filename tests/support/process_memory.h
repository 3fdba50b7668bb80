#pragma once
// Another process's memory seen from outside, for the tests of where a key
// lives: its mappings with their smaps flags, and the places where a piece
// of the key occurs in them. Reading /proc/PID/mem of a process that made
// itself undumpable needs CAP_SYS_PTRACE: these tests run as root or skip.

#include <sys/types.h>

#include <string>
#include <vector>

namespace talvorn::test_support {

struct MemoryRegion {
  unsigned long start = 0, end = 0;
  bool readable = false;
  std::string flags;  // smaps VmFlags: "dd" left out of core dumps, "lo" locked
  std::string name;
};

std::vector<MemoryRegion> regions_of(pid_t pid);

// The state letter of /proc/PID/stat ('T' stopped, 'Z' ended), '?' when
// there is none.
char process_state(pid_t pid);

struct Copies {
  int total = 0;  // -1 when the memory could not be opened
  int not_dump_excluded = 0;
  int not_locked = 0;
};

// Counts the places where piece occurs in pid's memory: as text in either
// case when piece is lower-case hex, else byte for byte (a key as the
// signer decodes it).
Copies count_copies(pid_t pid, const std::string& piece);

}  // namespace talvorn::test_support
