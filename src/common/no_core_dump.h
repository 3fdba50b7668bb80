#pragma once

namespace talvorn {

// Makes sure that a crash from here on writes no core file and that no other
// process of the user can read this one's memory: a core of a wallet that
// holds its key would hold the key too. Called before a private key is read
// or generated; idempotent. Throws std::system_error when the limits cannot
// be set.
void forbid_core_dumps();

}  // namespace talvorn
