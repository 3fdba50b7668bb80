#pragma once
// The fault-injection library (tests/fault_inject) as the tests drive it: the
// environment that loads it into the real wallet binary and picks a fault,
// and the trace it leaves of the run's calls.
//
//   const std::string trace = dir / "trace";
//   run_wallet(args, fault_env(trace, Fault{"rename", 1, "enospc"}), cwd);
//   FaultTrace t = read_fault_trace(trace);  // t.fired(), t.count("open"), ...

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace talvorn::test_support {

// The call kinds and modes the library knows.
const std::vector<std::string>& fault_calls();  // open write fsync fchmod rename close dirsync link
const std::vector<std::string>& fault_modes();  // eio enospc kill-before kill-after
// A further mode, "delay", runs the call late (FAULT_DELAY_MS, default 300)
// to hold a process inside a window of its run.

struct Fault {
  std::string call;
  unsigned long n = 0;  // the Nth call of that kind, from 1
  std::string mode;

  bool kills() const { return mode.rfind("kill-", 0) == 0; }
  // The errno a failing mode injects; 0 for the kill modes.
  int error() const;
  std::string describe() const;  // "rename #1 enospc"
};

// LD_PRELOAD for the wallet binary: the sanitizer runtime first when the
// wallet links one (an AddressSanitizer build insists on coming first, and
// its interceptors then reach libc through the library), then the library.
const std::string& fault_preload();

// The variables for one run: the library, the trace file, and the fault
// (none: a counting run). With no_hard_links, the run sees a file system
// without hard links or unnamed files (FAT, say): link fails with EPERM,
// an O_TMPFILE open with EOPNOTSUPP.
EnvChanges fault_env(const std::string& trace_path, const std::optional<Fault>& fault, bool no_hard_links = false);

// One run's trace: a line per counted call ("open 3 .w.tmp-…"), and
// "fault KIND N MODE" where the fault struck.
struct FaultTrace {
  std::vector<std::string> lines;

  unsigned long count(const std::string& call) const;
  bool fired() const;
  // The traced call that the fault struck ("rename 1 .w.tmp-… -> w"), or "".
  std::string struck() const;
  // True when a rename completed before the fault struck (or the fault was a
  // kill just after a rename): the new file was in place. With to, only a
  // rename to that path counts.
  bool renamed_before_fault(const std::string& to = "") const;
  std::string text() const;
};

FaultTrace read_fault_trace(const std::string& path);

}  // namespace talvorn::test_support
