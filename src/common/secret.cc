#include "common/secret.h"

#include <string.h>

namespace talvorn {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

void secure_wipe(std::string& text) noexcept {
  // Wipe the whole allocation, not only the characters in use.
  secure_wipe(text.data(), text.capacity());
}

}  // namespace talvorn
