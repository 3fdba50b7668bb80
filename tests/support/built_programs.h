#pragma once
// The programs that the build made for the tests. The ML-DSA-87 provider is
// built only where an OpenSSL 3.5 was found, so a test that needs a program
// the build did not make skips and says why, instead of vanishing:
//
//   if (kOqsProvider == nullptr) GTEST_SKIP() << kNoOqsProvider;

#include <string>

namespace talvorn::testing {

#ifdef TALVORN_OQS_PROVIDER
inline constexpr const char* kOqsProvider = TALVORN_OQS_PROVIDER;
#else
inline constexpr const char* kOqsProvider = nullptr;
#endif
inline constexpr const char* kNoOqsProvider =
    "the ML-DSA-87 provider was not built (configure with TALVORN_OPENSSL_PREFIX=\"$(scripts/openssl35.sh)\")";

#ifdef TALVORN_DEVNODE_BIN
inline constexpr const char* kDevnodeBin = TALVORN_DEVNODE_BIN;
#else
inline constexpr const char* kDevnodeBin = nullptr;
#endif
inline constexpr const char* kNoDevnode = "talvorn-devnode was not built";

// The stand-ins for liboqs that the backend's tests load (tests/fake_oqs):
// "fake_oqs", and "fake_oqs_no_sign", which lacks OQS_SIG_sign.
inline std::string fake_oqs_library(const std::string& name = "fake_oqs") {
  return std::string(TALVORN_FAKE_OQS_DIR) + "/" + name + ".so";
}

// Why a test that runs the wallet against the development node, with the
// provider as its liboqs, cannot run here; nullptr when it can.
inline const char* missing_provider_or_node() {
  if (kOqsProvider == nullptr) return kNoOqsProvider;
  if (kDevnodeBin == nullptr) return kNoDevnode;
  return nullptr;
}

}  // namespace talvorn::testing
