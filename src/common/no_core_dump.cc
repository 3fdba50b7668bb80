#include "common/no_core_dump.h"

#include <errno.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include "common/errors.h"

namespace talvorn {

void forbid_core_dumps() {
  // The hard limit too, so that nothing later in the process can raise it.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) throw_os_error(errno, "setrlimit RLIMIT_CORE");
  // Non-dumpable also covers core_pattern pipes (which ignore RLIMIT_CORE)
  // and keeps ptrace and /proc/PID/mem away from other processes of the user.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) throw_os_error(errno, "prctl PR_SET_DUMPABLE");
}

}  // namespace talvorn
