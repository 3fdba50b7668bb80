#pragma once
// ML-DSA-87 signature checks through liboqs, found and loaded on the first
// check: a node that never receives a signed transfer runs without liboqs.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "signer/liboqs_ml_dsa_87.h"

namespace talvorn::devnode {

class LazyVerifier {
 public:
  // library_path is the --liboqs option; without it the wallet's own search
  // applies (TALVORN_LIBOQS, then the usual locations).
  explicit LazyVerifier(std::optional<std::string> library_path) : _path(std::move(library_path)) {}

  // Whether signature_hex signs message under pubkey_hex. Throws WalletError
  // when liboqs cannot be loaded; the next call searches again. Calls are
  // serialised: the library is not promised to be thread-safe.
  bool verify(std::string_view pubkey_hex, std::string_view message, std::string_view signature_hex);

 private:
  std::optional<std::string> _path;
  std::mutex _mutex;
  std::unique_ptr<LiboqsMlDsa87> _backend;
};

}  // namespace talvorn::devnode
