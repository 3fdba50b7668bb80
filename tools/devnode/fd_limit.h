#pragma once
// The process's open-file limit: every client connection holds a descriptor.

#include <cstddef>

namespace talvorn::devnode {

// Raises the soft limit to the hard one; a failure leaves the limit as it
// was, which only lowers how many clients the node holds at once.
void raise_open_file_limit() noexcept;

// The soft limit; SIZE_MAX when there is none.
std::size_t open_file_limit() noexcept;

}  // namespace talvorn::devnode
