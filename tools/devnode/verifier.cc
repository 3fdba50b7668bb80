#include "devnode/verifier.h"

namespace talvorn::devnode {

bool LazyVerifier::verify(std::string_view pubkey_hex, std::string_view message, std::string_view signature_hex) {
  std::lock_guard lock(mutex_);
  if (!backend_) backend_ = std::make_unique<LiboqsMlDsa87>(path_);
  return backend_->verify(pubkey_hex, message, signature_hex);
}

}  // namespace talvorn::devnode
