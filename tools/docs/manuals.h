#pragma once
// What each program's manual page says beyond its option table.

#include "docs/man_page.h"

namespace talvorn::docs {

Manual wallet_manual();
Manual devnode_manual();

}  // namespace talvorn::docs
