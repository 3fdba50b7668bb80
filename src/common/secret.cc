/*
 * Overwrites secret text with zeros through one pointer-and-size routine that the string overloads
 * share, and lowercases ASCII letters in place inside a SecretString.
 */
#include "common/secret.h"

#include <string.h>

#include <cstdint>

namespace talvorn {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

void secure_wipe(std::string& text) noexcept {
  // Wipe the whole allocation, not only the characters in use.
  secure_wipe(text.data(), text.capacity());
}

SecretString ascii_lower_secret(std::string_view text) {
  SecretString lower(text);
  for (char& c : lower.str()) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

void secure_wipe(SecretText& text) noexcept { secure_wipe(text.data(), text.capacity()); }

void wipe_before_free(SecretText& text) noexcept {
  // A data pointer within the object's own bytes means the text is stored inline; integers are
  // compared because ordering unrelated pointers is unspecified.
  const auto object = reinterpret_cast<std::uintptr_t>(&text);
  const auto data = reinterpret_cast<std::uintptr_t>(text.data());
  if (data >= object && data < object + sizeof(SecretText)) secure_wipe(text);
}

}  // namespace talvorn
