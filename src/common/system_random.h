#pragma once
// Bytes from the operating system's generator (getrandom), for seeds that
// the wallet draws itself rather than leaving the draw to liboqs.

#include <cstddef>

#include "common/secret.h"

namespace talvorn {

// size bytes from getrandom, waiting until the generator is seeded;
// std::system_error when the kernel refuses.
SecretBytes system_random_bytes(std::size_t size);

}  // namespace talvorn
