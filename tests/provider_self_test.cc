// Loads the ML-DSA-87 provider the way the wallet does, through dlopen and
// the liboqs entry points, and checks it signs and verifies correctly. Its
// signatures are also checked by an independent ML-DSA implementation under
// node (tests/interop).
//
// The provider is the file named by TALVORN_LIBOQS, else the one the build
// names in TALVORN_OQS_PROVIDER.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/built_programs.h"
#include "support/interop.h"

namespace {

using talvorn::test_support::noble_verifies;

// Looks up seven C entry points in a shared library at run time and drives them with raw buffers,
// so the checks cover the binary interface and not just the arithmetic. SetUp picks the path,
// loads the library, resolves and checks the function pointers, then creates the algorithm object
// and a fresh key pair for the test. Tests use the sign and verify helpers for ordinary arguments
// and call the pointers directly where a null, a length or a capacity is the point. TearDown hands
// the object back while the library is still loaded. Without a provider path the tests are
// skipped.
struct OQS_SIG;
using SigNew = OQS_SIG* (*)(const char*);
using SigFree = void (*)(OQS_SIG*);
using SigKeypair = int (*)(const OQS_SIG*, uint8_t*, uint8_t*);
using SigSign = int (*)(const OQS_SIG*, uint8_t*, size_t*, const uint8_t*, size_t, const uint8_t*);
using SigVerify = int (*)(const OQS_SIG*, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*);
using SigSignCtx = int (*)(const OQS_SIG*, uint8_t*, size_t*, const uint8_t*, size_t, const uint8_t*, size_t,
                           const uint8_t*);
using SigVerifyCtx = int (*)(const OQS_SIG*, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, size_t,
                             const uint8_t*);

constexpr int SUCCESS = 0;
constexpr int ERROR = -1;
// The FIPS 204 sizes for ML-DSA-87. Keys are passed as bare pointers without lengths, so a shorter
// buffer would be read or written past its end.
constexpr std::size_t PUBLIC_KEY_BYTES = 2592;
constexpr std::size_t SECRET_KEY_BYTES = 4896;
constexpr std::size_t SIGNATURE_BYTES = 4627;

class Library {
 public:
  // RTLD_NOW binds undefined functions at load time, so a provider with an unmet dependency fails
  // here and not in the middle of a test. A failed load leaves a null handle for loaded() to
  // report.
  explicit Library(const char* path) : _handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (_handle != nullptr) dlclose(_handle);
  }
  // A copy would close the same handle a second time.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool loaded() const { return _handle != nullptr; }

  // Gives null for a missing name, which the caller has to check. The library must be loaded
  // first: on Linux a null handle equals RTLD_DEFAULT, and the search would run through the whole
  // process.
  template <typename Fn>
  Fn symbol(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(_handle, name));
  }

 private:
  void* _handle;
};

std::string from_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// An empty result makes SetUp skip the test. A variable that is set but empty counts as unset, so
// the build's provider is still used.
std::string provider_path() {
  std::string path = from_env("TALVORN_LIBOQS");
  if (path.empty() && talvorn::test_support::OQS_PROVIDER != nullptr) path = talvorn::test_support::OQS_PROVIDER;
  return path;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string hex(const std::vector<uint8_t>& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0f]);
  }
  return out;
}

class OqsProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = provider_path();
    // GTEST_SKIP returns from SetUp at once and the test body does not run, but TearDown does,
    // with _sig still null.
    if (path.empty()) GTEST_SKIP() << "no ML-DSA-87 provider was built";
    _library = std::make_unique<Library>(path.c_str());
    ASSERT_TRUE(_library->loaded()) << dlerror();
    _new = _library->symbol<SigNew>("OQS_SIG_new");
    _free = _library->symbol<SigFree>("OQS_SIG_free");
    _keypair = _library->symbol<SigKeypair>("OQS_SIG_keypair");
    _sign = _library->symbol<SigSign>("OQS_SIG_sign");
    _verify = _library->symbol<SigVerify>("OQS_SIG_verify");
    _sign_ctx = _library->symbol<SigSignCtx>("OQS_SIG_sign_with_ctx_str");
    _verify_ctx = _library->symbol<SigVerifyCtx>("OQS_SIG_verify_with_ctx_str");
    ASSERT_TRUE(_new && _free && _keypair && _sign && _verify && _sign_ctx && _verify_ctx);
    _sig = _new("ML-DSA-87");
    ASSERT_NE(_sig, nullptr);
    ASSERT_EQ(_keypair(_sig, _public_key.data(), _secret_key.data()), SUCCESS);
  }

  void TearDown() override {
    // Must come before the library is unloaded, as _free is code inside it. When SetUp stopped
    // early, _sig is null and _free may be too.
    if (_sig != nullptr) _free(_sig);
  }

  std::vector<uint8_t> sign(const std::vector<uint8_t>& message) {
    std::vector<uint8_t> signature(SIGNATURE_BYTES);
    // Goes in as the room in the buffer and comes back as the bytes written.
    size_t length = signature.size();
    EXPECT_EQ(_sign(_sig, signature.data(), &length, message.data(), message.size(), _secret_key.data()), SUCCESS);
    EXPECT_EQ(length, SIGNATURE_BYTES);
    return signature;
  }

  int verify(const std::vector<uint8_t>& message, const std::vector<uint8_t>& signature,
             const std::vector<uint8_t>& public_key) {
    return _verify(_sig, message.data(), message.size(), signature.data(), signature.size(), public_key.data());
  }

  // Under a context; a null context pointer stands for the empty one.
  std::vector<uint8_t> sign_in(const std::vector<uint8_t>& message, const std::string* context) {
    std::vector<uint8_t> signature(SIGNATURE_BYTES);
    size_t length = signature.size();
    EXPECT_EQ(_sign_ctx(_sig, signature.data(), &length, message.data(), message.size(), context_bytes(context),
                        context_size(context), _secret_key.data()),
              SUCCESS);
    EXPECT_EQ(length, SIGNATURE_BYTES);
    return signature;
  }

  int verify_in(const std::vector<uint8_t>& message, const std::vector<uint8_t>& signature,
                const std::string* context) {
    return _verify_ctx(_sig, message.data(), message.size(), signature.data(), signature.size(), context_bytes(context),
                       context_size(context), _public_key.data());
  }

  // A null pointer and an empty string both mean the empty context but reach the library
  // differently: null with length 0, and a valid address with length 0.
  static const uint8_t* context_bytes(const std::string* context) {
    return context != nullptr ? reinterpret_cast<const uint8_t*>(context->data()) : nullptr;
  }
  static size_t context_size(const std::string* context) { return context != nullptr ? context->size() : 0; }

  std::unique_ptr<Library> _library;
  SigNew _new = nullptr;
  SigFree _free = nullptr;
  SigKeypair _keypair = nullptr;
  SigSign _sign = nullptr;
  SigVerify _verify = nullptr;
  SigSignCtx _sign_ctx = nullptr;
  SigVerifyCtx _verify_ctx = nullptr;
  OQS_SIG* _sig = nullptr;
  std::vector<uint8_t> _public_key = std::vector<uint8_t>(PUBLIC_KEY_BYTES);
  std::vector<uint8_t> _secret_key = std::vector<uint8_t>(SECRET_KEY_BYTES);
};

TEST_F(OqsProvider, SignatureVerifiesOnlyForItsMessageAndKey) {
  const std::vector<uint8_t> message = bytes_of("transfer 12.5 to tv1q...");
  const std::vector<uint8_t> signature = sign(message);
  // ASSERT, because the rejections below prove nothing unless the untouched signature is accepted.
  ASSERT_EQ(verify(message, signature, _public_key), SUCCESS);

  std::vector<uint8_t> other_public(PUBLIC_KEY_BYTES), other_secret(SECRET_KEY_BYTES);
  ASSERT_EQ(_keypair(_sig, other_public.data(), other_secret.data()), SUCCESS);
  EXPECT_NE(other_public, _public_key);
  EXPECT_NE(verify(message, signature, other_public), SUCCESS);

  // Bytes 0, 2313 and 4626 fall in the three parts of a FIPS 204 signature: the challenge hash,
  // the response and the hint. A verifier that left one unchecked would show up here.
  for (std::size_t at : {std::size_t{0}, SIGNATURE_BYTES / 2, SIGNATURE_BYTES - 1}) {
    std::vector<uint8_t> tampered = signature;
    tampered[at] ^= 0x01;
    EXPECT_NE(verify(message, tampered, _public_key), SUCCESS) << "signature byte " << at;
  }
  for (std::size_t at : {std::size_t{0}, message.size() - 1}) {
    std::vector<uint8_t> tampered = message;
    tampered[at] ^= 0x01;
    EXPECT_NE(verify(tampered, signature, _public_key), SUCCESS) << "message byte " << at;
  }
  std::vector<uint8_t> longer = message;
  longer.push_back(0);
  EXPECT_NE(verify(longer, signature, _public_key), SUCCESS);
  std::vector<uint8_t> tampered_key = _public_key;
  // Byte 100 lies past the 32-byte seed that opens an ML-DSA public key, in its packed polynomial
  // part.
  tampered_key[100] ^= 0x80;
  EXPECT_NE(verify(message, signature, tampered_key), SUCCESS);
  const std::vector<uint8_t> truncated(signature.begin(), signature.end() - 1);
  EXPECT_EQ(_verify(_sig, message.data(), message.size(), truncated.data(), truncated.size(), _public_key.data()),
            ERROR);
}

TEST_F(OqsProvider, EmptyMessageMayComeAsNullPointer) {
  std::vector<uint8_t> signature(SIGNATURE_BYTES);
  size_t length = signature.size();
  // Callers can arrive here without meaning to, since data() of an empty vector may be null.
  ASSERT_EQ(_sign(_sig, signature.data(), &length, nullptr, 0, _secret_key.data()), SUCCESS);
  EXPECT_EQ(_verify(_sig, nullptr, 0, signature.data(), length, _public_key.data()), SUCCESS);
  const uint8_t zero = 0;
  EXPECT_NE(_verify(_sig, &zero, 1, signature.data(), length, _public_key.data()), SUCCESS);
}

TEST_F(OqsProvider, OnlyTheExactAlgorithmNameIsAccepted) {
  for (const char* name : {"ML-DSA-65", "ML-DSA-44", "ml-dsa-87", "ML-DSA-87 ", "MLDSA87", "Dilithium5", ""}) {
    OQS_SIG* other = _new(name);
    EXPECT_EQ(other, nullptr) << '"' << name << '"';
    // Expected to be null, which _free must accept; if a name is wrongly accepted, the object is
    // still released.
    _free(other);
  }
  EXPECT_EQ(_new(nullptr), nullptr);
}

TEST_F(OqsProvider, SignatureBufferMustHoldAFullSignature) {
  const std::vector<uint8_t> message = bytes_of("m");
  // Larger than the capacities claimed below, so a library that ignored the claim would still
  // write inside the vector and the test would fail cleanly.
  std::vector<uint8_t> signature(SIGNATURE_BYTES + 64);
  for (size_t capacity : {size_t{0}, SIGNATURE_BYTES - 1}) {
    size_t length = capacity;
    EXPECT_EQ(_sign(_sig, signature.data(), &length, message.data(), message.size(), _secret_key.data()), ERROR)
        << "capacity " << capacity;
  }
  size_t length = signature.size();
  ASSERT_EQ(_sign(_sig, signature.data(), &length, message.data(), message.size(), _secret_key.data()), SUCCESS);
  EXPECT_EQ(length, SIGNATURE_BYTES);
}

TEST_F(OqsProvider, NullArgumentsAreErrors) {
  const std::vector<uint8_t> message = bytes_of("m");
  std::vector<uint8_t> signature = sign(message);
  size_t length = signature.size();
  std::vector<uint8_t> pk(PUBLIC_KEY_BYTES), sk(SECRET_KEY_BYTES);
  const uint8_t* m = message.data();
  uint8_t* s = signature.data();

  EXPECT_EQ(_keypair(nullptr, pk.data(), sk.data()), ERROR);
  EXPECT_EQ(_keypair(_sig, nullptr, sk.data()), ERROR);
  EXPECT_EQ(_keypair(_sig, pk.data(), nullptr), ERROR);

  EXPECT_EQ(_sign(nullptr, s, &length, m, 1, _secret_key.data()), ERROR);
  EXPECT_EQ(_sign(_sig, nullptr, &length, m, 1, _secret_key.data()), ERROR);
  EXPECT_EQ(_sign(_sig, s, nullptr, m, 1, _secret_key.data()), ERROR);
  // Null is an error here because the length is 1; with length 0 it is the empty message.
  EXPECT_EQ(_sign(_sig, s, &length, nullptr, 1, _secret_key.data()), ERROR);
  EXPECT_EQ(_sign(_sig, s, &length, m, 1, nullptr), ERROR);

  EXPECT_EQ(_verify(nullptr, m, 1, s, SIGNATURE_BYTES, _public_key.data()), ERROR);
  EXPECT_EQ(_verify(_sig, nullptr, 1, s, SIGNATURE_BYTES, _public_key.data()), ERROR);
  EXPECT_EQ(_verify(_sig, m, 1, nullptr, SIGNATURE_BYTES, _public_key.data()), ERROR);
  EXPECT_EQ(_verify(_sig, m, 1, s, SIGNATURE_BYTES, nullptr), ERROR);
  // The same arguments with nothing missing succeed, which also shows that the refused signing
  // calls left the signature in s intact.
  EXPECT_EQ(_verify(_sig, m, 1, s, SIGNATURE_BYTES, _public_key.data()), SUCCESS);

  _free(nullptr);
}

// FIPS 204's context separates what one key signs for different purposes:
// a signature verifies under its own context alone, the empty one included,
// and the plain calls are the empty context's.
TEST_F(OqsProvider, ASignatureVerifiesUnderItsOwnContextOnly) {
  const std::vector<uint8_t> message = bytes_of("network=mainnet");
  const std::string empty;
  const std::string purpose = "talvorn-message-v1";
  const std::string other = "talvorn-message-v2";
  const std::string longest(255, 'c');
  // Null and empty are two spellings of one context, so of the 25 pairs tried below 7 must verify:
  // 4 among those two and 3 where a context meets itself.
  const std::string* const contexts[] = {nullptr, &empty, &purpose, &other, &longest};
  for (const std::string* signed_in : contexts) {
    const std::vector<uint8_t> signature = sign_in(message, signed_in);
    const bool empty_context = context_size(signed_in) == 0;
    EXPECT_EQ(verify(message, signature, _public_key) == SUCCESS, empty_context);
    // Comparing sizes first guards the dereference: equal, non-zero sizes mean neither pointer is
    // null. purpose and other are both 18 bytes long and differ in the last one, so length cannot
    // tell them apart.
    for (const std::string* checked_in : contexts) {
      const bool same =
          context_size(checked_in) == context_size(signed_in) && (empty_context || *checked_in == *signed_in);
      EXPECT_EQ(verify_in(message, signature, checked_in) == SUCCESS, same)
          << "signed in \"" << (signed_in ? *signed_in : "(null)") << "\", checked in \""
          << (checked_in ? *checked_in : "(null)") << '"';
    }
  }
  EXPECT_EQ(verify_in(message, sign(message), nullptr), SUCCESS);
  EXPECT_NE(verify_in(message, sign(message), &purpose), SUCCESS);
}

TEST_F(OqsProvider, AContextLongerThanFips204AllowsOrMissingIsAnError) {
  const std::vector<uint8_t> message = bytes_of("m");
  // One over the limit; squeezed into a single length byte, 256 would become 0 and pass for the
  // empty context.
  const std::string too_long(256, 'c');
  const auto* bytes = reinterpret_cast<const uint8_t*>(too_long.data());
  std::vector<uint8_t> signature(SIGNATURE_BYTES);
  size_t length = signature.size();
  EXPECT_EQ(_sign_ctx(_sig, signature.data(), &length, message.data(), message.size(), bytes, too_long.size(),
                      _secret_key.data()),
            ERROR);
  EXPECT_EQ(_sign_ctx(_sig, signature.data(), &length, message.data(), message.size(), nullptr, 5, _secret_key.data()),
            ERROR);
  signature = sign_in(message, nullptr);
  EXPECT_EQ(_verify_ctx(_sig, message.data(), message.size(), signature.data(), signature.size(), bytes,
                        too_long.size(), _public_key.data()),
            ERROR);
  EXPECT_EQ(_verify_ctx(_sig, message.data(), message.size(), signature.data(), signature.size(), nullptr, 5,
                        _public_key.data()),
            ERROR);
}

TEST_F(OqsProvider, IndependentImplementationAcceptsItsSignatures) {
  // ASCII, empty and multi-byte UTF-8 text. The last literal is split because a hex escape runs on
  // over hex digits, and the e would otherwise be read as part of \x9f.
  for (const std::string text : {"pay 1 to alice", "",
                                 "gr\xc3\xbc\xc3\x9f"
                                 "e \xe2\x82\xac"}) {
    std::vector<uint8_t> signature = sign(bytes_of(text));
    EXPECT_TRUE(noble_verifies(hex(_public_key), hex(signature), text)) << '"' << text << '"';
    // Byte 1542 is in the response part. Without this the test could not tell an implementation
    // that checks from one that accepts everything.
    signature[SIGNATURE_BYTES / 3] ^= 0x04;
    EXPECT_FALSE(noble_verifies(hex(_public_key), hex(signature), text)) << '"' << text << '"';
  }
}

}  // namespace
