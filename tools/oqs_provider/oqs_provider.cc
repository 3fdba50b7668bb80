// liboqs's signature entry points for ML-DSA-87, served by OpenSSL's own
// implementation, so the wallet can load this library wherever it would load
// liboqs. Keys and signatures are the raw FIPS 204 encodings liboqs uses;
// signing is pure ML-DSA, with the empty context as liboqs's OQS_SIG_sign
// has it, or with the FIPS 204 context string that the _with_ctx_str calls
// take (at most 255 bytes, as FIPS 204 allows).
//
// Key generation draws its one 32-byte FIPS 204 seed from liboqs's random
// generator as liboqs does: from OpenSSL's generator by default, or from the
// function a caller installs with OQS_randombytes_custom_algorithm, so a
// caller can derive the key pair of a given seed through the same calls it
// uses with liboqs. Signing always draws from OpenSSL's generator.
//
// The library owns a private OSSL_LIB_CTX: no configuration file or
// environment setting of the host process can swap the provider underneath,
// and a process that also uses another OpenSSL keeps its own state.

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <strings.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

// Everything else is built hidden; these nine are the library's interface.
#define OQS_EXPORT __attribute__((visibility("default")))

extern "C" {

// liboqs's status codes, by value.
typedef enum { OQS_ERROR = -1, OQS_SUCCESS = 0 } OQS_STATUS;

struct OQS_SIG;

OQS_EXPORT OQS_SIG* OQS_SIG_new(const char* method_name);
OQS_EXPORT void OQS_SIG_free(OQS_SIG* sig);
OQS_EXPORT OQS_STATUS OQS_SIG_keypair(const OQS_SIG* sig, uint8_t* public_key, uint8_t* secret_key);
OQS_EXPORT OQS_STATUS OQS_SIG_sign(const OQS_SIG* sig, uint8_t* signature, size_t* signature_len,
                                   const uint8_t* message, size_t message_len, const uint8_t* secret_key);
OQS_EXPORT OQS_STATUS OQS_SIG_verify(const OQS_SIG* sig, const uint8_t* message, size_t message_len,
                                     const uint8_t* signature, size_t signature_len, const uint8_t* public_key);
OQS_EXPORT OQS_STATUS OQS_SIG_sign_with_ctx_str(const OQS_SIG* sig, uint8_t* signature, size_t* signature_len,
                                                const uint8_t* message, size_t message_len, const uint8_t* ctx_str,
                                                size_t ctx_str_len, const uint8_t* secret_key);
OQS_EXPORT OQS_STATUS OQS_SIG_verify_with_ctx_str(const OQS_SIG* sig, const uint8_t* message, size_t message_len,
                                                  const uint8_t* signature, size_t signature_len,
                                                  const uint8_t* ctx_str, size_t ctx_str_len,
                                                  const uint8_t* public_key);
OQS_EXPORT void OQS_randombytes_custom_algorithm(void (*algorithm_ptr)(uint8_t*, size_t));
OQS_EXPORT OQS_STATUS OQS_randombytes_switch_algorithm(const char* algorithm);
}

namespace {

constexpr char ALGORITHM[] = "ML-DSA-87";
constexpr std::size_t PUBLIC_KEY_BYTES = 2592;
constexpr std::size_t SECRET_KEY_BYTES = 4896;
constexpr std::size_t SIGNATURE_BYTES = 4627;
constexpr std::size_t SEED_BYTES = 32;
constexpr std::size_t MAX_CONTEXT_BYTES = 255;  // FIPS 204 encodes its length in one byte

using RandomFn = void (*)(uint8_t*, size_t);

// The generator a caller installed, or null for OpenSSL's: liboqs's own
// interface is process-wide, and so is this.
std::atomic<RandomFn> custom_random{nullptr};

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

using LibCtx = std::unique_ptr<OSSL_LIB_CTX, FreeWith<OSSL_LIB_CTX_free>>;
using Algorithm = std::unique_ptr<EVP_SIGNATURE, FreeWith<EVP_SIGNATURE_free>>;
using Key = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;  // frees wipe key material
using KeyCtx = std::unique_ptr<EVP_PKEY_CTX, FreeWith<EVP_PKEY_CTX_free>>;

// OpenSSL queues a reason for every failure; the caller only sees the status,
// so the queue is emptied rather than left to grow on the caller's thread.
OQS_STATUS failure() {
  ERR_clear_error();
  return OQS_ERROR;
}

// An empty message may come as a null pointer with length zero, as an empty
// std::vector or std::span hands it over.
bool message_ok(const uint8_t* message, std::size_t length) { return message != nullptr || length == 0; }

const uint8_t* message_or_empty(const uint8_t* message) {
  static constexpr uint8_t EMPTY[1] = {0};
  return message != nullptr ? message : EMPTY;
}

}  // namespace

namespace {

// The private context and the fetched algorithm, made by the first
// OQS_SIG_new and kept until the library is unloaded. Making a context and
// fetching into it costs as much as verifying a signature, where liboqs's
// OQS_SIG_new is one allocation: a caller that signs and then checks its
// signature, each with a handle of its own, would pay it twice.
struct Methods {
  LibCtx libctx;
  Algorithm algorithm;
};

Methods fetch_methods() {
  LibCtx libctx(OSSL_LIB_CTX_new());
  if (!libctx) return {};
  Algorithm algorithm(EVP_SIGNATURE_fetch(libctx.get(), ALGORITHM, nullptr));
  if (!algorithm) {
    ERR_clear_error();
    return {};
  }
  return {std::move(libctx), std::move(algorithm)};
}

// Made once, safely from any thread; freed when the library is unloaded,
// before OpenSSL's own clean-up, which was registered before it.
const Methods& methods() {
  static const Methods shared = fetch_methods();
  return shared;
}

}  // namespace

struct OQS_SIG {
  const Methods* methods;
};

namespace {

// Imports one raw key encoding. OpenSSL copies the bytes and wipes its copy
// when the key is freed; the caller's buffer is used in place, never copied.
Key import_key(const OQS_SIG& sig, const char* param, const uint8_t* bytes, std::size_t length, int selection) {
  KeyCtx ctx(EVP_PKEY_CTX_new_from_name(sig.methods->libctx.get(), ALGORITHM, nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return {};
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(param, const_cast<uint8_t*>(bytes), length),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params) != 1) return {};
  return Key(raw);
}

// Writes one raw key encoding straight into the caller's buffer.
bool export_key(const EVP_PKEY* key, const char* param, uint8_t* out, std::size_t length) {
  std::size_t written = 0;
  return EVP_PKEY_get_octet_string_param(key, param, out, length, &written) == 1 && written == length;
}

// The key pair FIPS 204 derives from a 32-byte seed (xi).
Key keygen_from_seed(const OQS_SIG& sig, const uint8_t* seed) {
  KeyCtx ctx(EVP_PKEY_CTX_new_from_name(sig.methods->libctx.get(), ALGORITHM, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return {};
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_ML_DSA_SEED, const_cast<uint8_t*>(seed), SEED_BYTES),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 || EVP_PKEY_generate(ctx.get(), &raw) != 1) return {};
  return Key(raw);
}

// A new key pair: from a seed that the installed generator hands out, or
// from OpenSSL's generator.
Key new_key(const OQS_SIG& sig) {
  const RandomFn random = custom_random.load();
  if (random == nullptr) return Key(EVP_PKEY_Q_keygen(sig.methods->libctx.get(), nullptr, ALGORITHM));
  uint8_t seed[SEED_BYTES];
  random(seed, sizeof seed);
  Key key = keygen_from_seed(sig, seed);
  OPENSSL_cleanse(seed, sizeof seed);
  return key;
}

KeyCtx context_for(const OQS_SIG& sig, EVP_PKEY* key) {
  return KeyCtx(EVP_PKEY_CTX_new_from_pkey(sig.methods->libctx.get(), key, nullptr));
}

// A context string may come as a null pointer when it is empty, as a message
// may; one longer than FIPS 204 allows is refused, as liboqs refuses it.
bool context_ok(const uint8_t* ctx_str, std::size_t length) {
  return length <= MAX_CONTEXT_BYTES && (ctx_str != nullptr || length == 0);
}

// The parameter that hands OpenSSL a context string, or none for the empty
// one: OpenSSL's default is the empty context, so the plain calls make
// exactly the call they always made.
class ContextParams {
 public:
  ContextParams(const uint8_t* ctx_str, std::size_t length) : _empty(length == 0) {
    static constexpr uint8_t EMPTY[1] = {0};
    _params[0] = OSSL_PARAM_construct_octet_string(OSSL_SIGNATURE_PARAM_CONTEXT_STRING,
                                                   const_cast<uint8_t*>(_empty ? EMPTY : ctx_str), length);
    _params[1] = OSSL_PARAM_construct_end();
  }

  const OSSL_PARAM* get() const { return _empty ? nullptr : _params; }

 private:
  bool _empty;
  OSSL_PARAM _params[2];
};

}  // namespace

extern "C" {

OQS_SIG* OQS_SIG_new(const char* method_name) {
  if (method_name == nullptr || std::strcmp(method_name, ALGORITHM) != 0) return nullptr;
  const Methods& shared = methods();
  if (!shared.algorithm) return nullptr;
  return new (std::nothrow) OQS_SIG{&shared};
}

void OQS_SIG_free(OQS_SIG* sig) { delete sig; }

OQS_STATUS OQS_SIG_keypair(const OQS_SIG* sig, uint8_t* public_key, uint8_t* secret_key) {
  if (sig == nullptr || public_key == nullptr || secret_key == nullptr) return OQS_ERROR;
  Key key = new_key(*sig);
  if (key && export_key(key.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key, PUBLIC_KEY_BYTES) &&
      export_key(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret_key, SECRET_KEY_BYTES)) {
    return OQS_SUCCESS;
  }
  OPENSSL_cleanse(secret_key, SECRET_KEY_BYTES);
  return failure();
}

// *signature_len holds the buffer's capacity on entry and the signature's
// length on success; a buffer too small for any ML-DSA-87 signature fails.
OQS_STATUS OQS_SIG_sign_with_ctx_str(const OQS_SIG* sig, uint8_t* signature, size_t* signature_len,
                                     const uint8_t* message, size_t message_len, const uint8_t* ctx_str,
                                     size_t ctx_str_len, const uint8_t* secret_key) {
  if (sig == nullptr || signature == nullptr || signature_len == nullptr || secret_key == nullptr ||
      !message_ok(message, message_len) || !context_ok(ctx_str, ctx_str_len)) {
    return OQS_ERROR;
  }
  if (*signature_len < SIGNATURE_BYTES) return OQS_ERROR;
  Key key = import_key(*sig, OSSL_PKEY_PARAM_PRIV_KEY, secret_key, SECRET_KEY_BYTES, EVP_PKEY_KEYPAIR);
  if (!key) return failure();
  KeyCtx ctx = context_for(*sig, key.get());
  const ContextParams params(ctx_str, ctx_str_len);
  std::size_t length = *signature_len;
  if (!ctx || EVP_PKEY_sign_message_init(ctx.get(), sig->methods->algorithm.get(), params.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), signature, &length, message_or_empty(message), message_len) != 1) {
    return failure();
  }
  *signature_len = length;
  return OQS_SUCCESS;
}

OQS_STATUS OQS_SIG_verify_with_ctx_str(const OQS_SIG* sig, const uint8_t* message, size_t message_len,
                                       const uint8_t* signature, size_t signature_len, const uint8_t* ctx_str,
                                       size_t ctx_str_len, const uint8_t* public_key) {
  if (sig == nullptr || signature == nullptr || public_key == nullptr || !message_ok(message, message_len) ||
      !context_ok(ctx_str, ctx_str_len) || signature_len != SIGNATURE_BYTES) {
    return OQS_ERROR;
  }
  Key key = import_key(*sig, OSSL_PKEY_PARAM_PUB_KEY, public_key, PUBLIC_KEY_BYTES, EVP_PKEY_PUBLIC_KEY);
  if (!key) return failure();
  KeyCtx ctx = context_for(*sig, key.get());
  const ContextParams params(ctx_str, ctx_str_len);
  if (!ctx || EVP_PKEY_verify_message_init(ctx.get(), sig->methods->algorithm.get(), params.get()) != 1 ||
      EVP_PKEY_verify(ctx.get(), signature, signature_len, message_or_empty(message), message_len) != 1) {
    return failure();
  }
  return OQS_SUCCESS;
}

// The plain calls are the empty context's.
OQS_STATUS OQS_SIG_sign(const OQS_SIG* sig, uint8_t* signature, size_t* signature_len, const uint8_t* message,
                        size_t message_len, const uint8_t* secret_key) {
  return OQS_SIG_sign_with_ctx_str(sig, signature, signature_len, message, message_len, nullptr, 0, secret_key);
}

OQS_STATUS OQS_SIG_verify(const OQS_SIG* sig, const uint8_t* message, size_t message_len, const uint8_t* signature,
                          size_t signature_len, const uint8_t* public_key) {
  return OQS_SIG_verify_with_ctx_str(sig, message, message_len, signature, signature_len, nullptr, 0, public_key);
}

void OQS_randombytes_custom_algorithm(void (*algorithm_ptr)(uint8_t*, size_t)) { custom_random.store(algorithm_ptr); }

// "system" and "OpenSSL" (in any case, as liboqs compares them) both mean
// OpenSSL's generator, which the operating system seeds.
OQS_STATUS OQS_randombytes_switch_algorithm(const char* algorithm) {
  if (algorithm == nullptr || (strcasecmp(algorithm, "system") != 0 && strcasecmp(algorithm, "OpenSSL") != 0)) {
    return OQS_ERROR;
  }
  custom_random.store(nullptr);
  return OQS_SUCCESS;
}

}  // extern "C"
