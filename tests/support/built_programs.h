#pragma once
// The programs that the build made for the tests. The ML-DSA-87 provider is
// built only where an OpenSSL 3.5 was found, so a test that needs a program
// the build did not make skips and says why, instead of vanishing:
//
//   if (OQS_PROVIDER == nullptr) GTEST_SKIP() << NO_OQS_PROVIDER;

#include <string>

namespace talvorn::test_support {

#ifdef TALVORN_OQS_PROVIDER
inline constexpr const char* OQS_PROVIDER = TALVORN_OQS_PROVIDER;
#else
inline constexpr const char* OQS_PROVIDER = nullptr;
#endif
inline constexpr const char* NO_OQS_PROVIDER =
    "the ML-DSA-87 provider was not built (configure with TALVORN_OPENSSL_PREFIX=\"$(scripts/openssl35.sh)\")";

#ifdef TALVORN_DEVNODE_BIN
inline constexpr const char* DEVNODE_BIN = TALVORN_DEVNODE_BIN;
#else
inline constexpr const char* DEVNODE_BIN = nullptr;
#endif
inline constexpr const char* NO_DEVNODE = "talvorn-devnode was not built";

// The stand-ins for liboqs that the backend's tests load (tests/fake_oqs):
// "fake_oqs", "fake_oqs_no_sign", which lacks OQS_SIG_sign, and
// "fake_oqs_no_verify", which lacks OQS_SIG_verify.
inline std::string fake_oqs_library(const std::string& name = "fake_oqs") {
  return std::string(TALVORN_FAKE_OQS_DIR) + "/" + name + ".so";
}

// Why a test that runs the wallet against the development node, with the
// provider as its liboqs, cannot run here; nullptr when it can.
inline const char* missing_provider_or_node() {
  if (OQS_PROVIDER == nullptr) return NO_OQS_PROVIDER;
  if (DEVNODE_BIN == nullptr) return NO_DEVNODE;
  return nullptr;
}

}  // namespace talvorn::test_support
