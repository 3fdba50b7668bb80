#pragma once
// Where a wallet's agent listens: a Unix socket named after the wallet's
// address, in a directory that only the user can enter. With
// XDG_RUNTIME_DIR set to a directory of the user's own with mode 0700, in
// its "talvorn" directory; else in "WALLET.agent", a 0700 directory beside
// the wallet file. The directory's owner and mode are checked whenever it is
// opened, before a socket there is bound or connected to.

#include <sys/un.h>

#include <string>
#include <string_view>

#include "common/fd.h"

namespace talvorn {

struct AgentPlace {
  std::string dir;
  // "agent-" and the first 32 hex digits of the address, ".sock".
  std::string name;

  std::string path() const { return dir + "/" + name; }
};

// The wallet path as an agent keeps it: absolute, links resolved, so that
// it still names the same file after the agent has left the directory it
// was started in, and two spellings of one wallet compare equal.
std::string agent_wallet_path(const std::string& wallet_path);

// The place of the agent for the wallet at wallet_path (as
// agent_wallet_path gives it) with address; reads XDG_RUNTIME_DIR.
AgentPlace agent_place(const std::string& wallet_path, std::string_view address);

// The place's directory, opened O_PATH, after checking that it is a
// directory (not a link) of the user's with mode 0700; create makes a
// missing one. An invalid Fd when it is missing and create is false.
// WalletError for one that fails the check.
Fd open_agent_dir(const std::string& dir, bool create);

// The address of name in the opened directory, through /proc/self/fd: it
// stays short whatever the directory's path (sun_path holds 108 bytes) and
// reaches the very directory that was checked.
sockaddr_un address_in(const Fd& dir, const std::string& name);

}  // namespace talvorn
