/*
 * Creates the liboqs backend on the first check and reuses it afterwards, with one mutex covering
 * both steps.
 */
#include "devnode/verifier.h"

namespace talvorn::devnode {

bool LazyVerifier::verify(std::string_view pubkey_hex, std::string_view message, std::string_view signature_hex) {
  std::lock_guard lock(_mutex);
  if (!_backend) _backend = std::make_unique<LiboqsMlDsa87>(_path);
  return _backend->verify(pubkey_hex, message, signature_hex);
}

}  // namespace talvorn::devnode
