/*
 * Compares host with each LOOPBACK_HOSTS entry, returning on the first match and throwing
 * WalletError after none.
 */
#include "rpc/loopback.h"

#include "common/constants.h"
#include "common/errors.h"

namespace talvorn {

void assert_loopback_host(std::string_view host) {
  for (std::string_view allowed : LOOPBACK_HOSTS) {
    if (host == allowed) return;
  }
  throw WalletError("wallet client refuses non-loopback RPC hosts");
}

}  // namespace talvorn
