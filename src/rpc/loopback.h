#pragma once

#include <string_view>

namespace talvorn {

// Refuses every host but the three loopback names, compared exactly: nothing
// is resolved to decide, so no name can be pointed elsewhere.
void assert_loopback_host(std::string_view host);

}  // namespace talvorn
