/*
 * Turns hex keys, messages and signatures into liboqs calls for ML-DSA-87, and their results back
 * into hex, key bytes or a yes or no. The constructor loads one library and binds its entry points
 * once; the const methods then call through those stored pointers. Each operation creates its own
 * signature object and frees it on return or throw. The two signing methods share one helper for
 * checking and decoding, the two verifying methods another, and each passes a lambda that makes
 * the actual library call. Entry points that only some operations need may be null, and those
 * operations test for them before use.
 */
#include "signer/liboqs_ml_dsa_87.h"

#include <vector>

#include "common/constants.h"
#include "common/errors.h"
#include "common/hex.h"
#include "common/secret.h"
#include "signer/library_search.h"

namespace talvorn {
namespace {

// One liboqs signature object, freed on every path.
class SigObject {
 public:
  // The constant is copied into a temporary string to get a null-terminated name; it lives until
  // sig_new returns.
  SigObject(LiboqsMlDsa87::SigNewFn* sig_new, LiboqsMlDsa87::SigFreeFn* sig_free)
      : _sig(sig_new(std::string(OQS_ML_DSA_87).c_str())), _free(sig_free) {
    // Throwing here means the destructor never runs, so _free is not called with null.
    if (_sig == nullptr) throw WalletError("OQS_SIG_new failed for ML-DSA-87");
  }
  ~SigObject() { _free(_sig); }
  // A copy would free the same OQS_SIG twice.
  SigObject(const SigObject&) = delete;
  SigObject& operator=(const SigObject&) = delete;

  const OQS_SIG* get() const { return _sig; }

 private:
  OQS_SIG* _sig;
  LiboqsMlDsa87::SigFreeFn* _free;
};

// For entry points the backend cannot do without: a missing one fails the construction instead of
// leaving a null pointer to be called later.
template <typename Fn>
Fn* bind(const DynamicLibrary& lib, const char* symbol) {
  Fn* fn = lib.function<Fn>(symbol);
  if (fn == nullptr) {
    throw WalletError("liboqs library " + lib.name() + " lacks the entry point " + symbol);
  }
  return fn;
}

// Copies nothing and adds no terminator: the pointer lasts as long as the text it views, and
// callers pass the size beside it, so zero bytes in a message are ordinary data.
const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// Two digits make one byte, so the 4896-byte secret key of ML-DSA-87 needs exactly 9792 digits.
// The error states the mismatch without quoting any of the key.
void check_secret_key_hex(std::string_view private_key_hex) {
  if (private_key_hex.size() != 2 * ML_DSA_87_SK_BYTES || !looks_like_hex(private_key_hex)) {
    throw WalletError("private key hex does not match ML-DSA-87 secret size");
  }
}

// The empty context is what plain signing uses already; FIPS 204 gives the
// length one byte.
void check_context(std::string_view context) {
  if (context.empty() || context.size() > ML_DSA_87_MAX_CONTEXT_BYTES) {
    throw WalletError("an ML-DSA-87 signing context has 1 to 255 bytes");
  }
}

// What sign and sign_in_context share: the key checked and decoded (and
// wiped on every path), and the signature that call makes with it, as hex;
// failed names the entry point when call fails.
template <typename Call>
std::string signature_with(LiboqsMlDsa87::SigNewFn* sig_new, LiboqsMlDsa87::SigFreeFn* sig_free,
                           std::string_view private_key_hex, const char* failed, Call call) {
  check_secret_key_hex(private_key_hex);
  // Created before the key is decoded, so a failure here leaves no decoded key behind.
  SigObject sig(sig_new, sig_free);
  SecretBytes secret_key = hex_decode_secret(private_key_hex);
  std::vector<std::uint8_t> signature(ML_DSA_87_SIG_BYTES, 0);
  // Goes in as the buffer's size and comes back as the number of bytes written.
  std::size_t length = signature.size();
  const int status = call(sig.get(), signature.data(), &length, secret_key.data());
  // The upper bound matters as much as the status: hex_encode reads length bytes, and a larger
  // value would run past the buffer.
  if (status != OQS_SUCCESS || length == 0 || length > ML_DSA_87_SIG_BYTES) throw WalletError(failed);
  return hex_encode({signature.data(), length});
}

// What verify and verify_in_context share: malformed hex is simply not
// valid; else whether call accepts the decoded signature and key.
template <typename Call>
bool valid_with(LiboqsMlDsa87::SigNewFn* sig_new, LiboqsMlDsa87::SigFreeFn* sig_free, std::string_view pubkey_hex,
                std::string_view sig_hex, Call call) {
  // The key's length is fixed, but the signature's is not checked here; its decoded size goes to
  // the library, which judges it.
  if (pubkey_hex.size() != 2 * ML_DSA_87_PK_BYTES || !looks_like_hex(pubkey_hex) || !looks_like_hex(sig_hex)) {
    return false;
  }
  SigObject sig(sig_new, sig_free);
  const std::vector<std::uint8_t> public_key = hex_decode(pubkey_hex);
  const std::vector<std::uint8_t> signature = hex_decode(sig_hex);
  // Any status but success counts as not valid, so a library error and a wrong signature look the
  // same to the caller.
  return call(sig.get(), signature.data(), signature.size(), public_key.data()) == OQS_SUCCESS;
}

}  // namespace

// Tries the candidates, then the loader cache, then the bundled provider, looking up each later
// source only when the earlier ones gave nothing that loads. Each failed open replaces error, so
// the final message carries the last failure, or the initial text when there was nothing to try.
DynamicLibrary LiboqsMlDsa87::_load(const std::optional<std::string>& library_path) {
  std::string error = "no candidate library";
  for (const std::string& candidate : liboqs_candidates(library_path)) {
    if (DynamicLibrary lib = DynamicLibrary::open(candidate, error); lib.loaded()) return lib;
  }
  if (std::optional<std::string> cached = find_in_loader_cache()) {
    if (DynamicLibrary lib = DynamicLibrary::open(*cached, error); lib.loaded()) return lib;
  }
  if (std::optional<std::string> bundled = find_bundled_provider()) {
    if (DynamicLibrary lib = DynamicLibrary::open(*bundled, error); lib.loaded()) return lib;
  }
  throw WalletError("liboqs is required for local ML-DSA-87 keygen/sign. Install liboqs and retry (" + error + ").");
}

// _lib is declared before the pointers, so it is loaded before they are bound, and closed again if
// a bind throws. A library that loads but lacks a required entry point ends the search with an
// error; no other candidate is tried. The pointers fetched without bind stay null when missing.
LiboqsMlDsa87::LiboqsMlDsa87(const std::optional<std::string>& library_path)
    : _lib(_load(library_path)),
      _sig_new(bind<SigNewFn>(_lib, "OQS_SIG_new")),
      _sig_free(bind<SigFreeFn>(_lib, "OQS_SIG_free")),
      _sig_keypair(bind<SigKeypairFn>(_lib, "OQS_SIG_keypair")),
      _sig_sign(bind<SigSignFn>(_lib, "OQS_SIG_sign")),
      _sig_verify(_lib.function<SigVerifyFn>("OQS_SIG_verify")),
      _sig_sign_ctx(_lib.function<SigSignCtxFn>("OQS_SIG_sign_with_ctx_str")),
      _sig_verify_ctx(_lib.function<SigVerifyCtxFn>("OQS_SIG_verify_with_ctx_str")),
      _random_custom(_lib.function<SeededRandom::CustomAlgorithmFn>("OQS_randombytes_custom_algorithm")),
      _random_switch(_lib.function<SeededRandom::SwitchAlgorithmFn>("OQS_randombytes_switch_algorithm")) {}

KeyPair LiboqsMlDsa87::generate() const {
  SigObject sig(_sig_new, _sig_free);
  std::vector<std::uint8_t> public_key(ML_DSA_87_PK_BYTES, 0);
  // The keypair call is given no sizes, so both buffers must already have the full lengths.
  SecretBytes secret_key(ML_DSA_87_SK_BYTES);
  if (_sig_keypair(sig.get(), public_key.data(), secret_key.data()) != OQS_SUCCESS) {
    throw WalletError("OQS_SIG_keypair failed");
  }
  return {std::move(public_key), std::move(secret_key)};
}

KeyPair LiboqsMlDsa87::generate_from_seed(const SecretBytes& seed) const {
  if (seed.size() != ML_DSA_87_SEED_BYTES) throw WalletError("an ML-DSA-87 key generation seed has 32 bytes");
  // Both are required together: one installs the seeded generator, the other switches back.
  // Checked before the library's generator is touched.
  if (_random_custom == nullptr || _random_switch == nullptr) {
    throw WalletError("liboqs library " + _lib.name() +
                      " lacks OQS_randombytes_custom_algorithm or OQS_randombytes_switch_algorithm, which key "
                      "generation from a recovery phrase needs");
  }
  SigObject sig(_sig_new, _sig_free);
  std::vector<std::uint8_t> public_key(ML_DSA_87_PK_BYTES, 0);
  SecretBytes secret_key(ML_DSA_87_SK_BYTES);
  int status = OQS_SUCCESS;
  {
    SeededRandom seeded(_random_custom, _random_switch, seed, _lib.name());
    status = _sig_keypair(sig.get(), public_key.data(), secret_key.data());
    // Restored before the result is examined, so neither the error below nor later work runs with
    // the seeded generator in place.
    seeded.restore();
    // Checked ahead of status, so a wrong draw is reported even if the keypair call failed too.
    // The throw discards the keys, and the secret one is wiped.
    if (!seeded.drew_seed_once()) {
      throw WalletError("liboqs library " + _lib.name() +
                        " did not draw exactly one 32-byte seed to generate an ML-DSA-87 key pair, so its keys "
                        "would not match a recovery phrase elsewhere");
    }
  }
  if (status != OQS_SUCCESS) throw WalletError("OQS_SIG_keypair failed");
  return {std::move(public_key), std::move(secret_key)};
}

std::string LiboqsMlDsa87::sign(std::string_view private_key_hex, std::string_view message) const {
  return signature_with(_sig_new, _sig_free, private_key_hex, "OQS_SIG_sign failed",
                        [&](const OQS_SIG* sig, std::uint8_t* out, std::size_t* length, const std::uint8_t* key) {
                          return _sig_sign(sig, out, length, bytes_of(message), message.size(), key);
                        });
}

// Looks only at the direction asked for: a library with just the signing entry point can still
// sign in a context.
void LiboqsMlDsa87::require_context(bool verify) const {
  if (verify ? _sig_verify_ctx != nullptr : _sig_sign_ctx != nullptr) return;
  throw WalletError("liboqs library " + _lib.name() + " lacks the entry point " +
                    (verify ? "OQS_SIG_verify_with_ctx_str" : "OQS_SIG_sign_with_ctx_str") +
                    ", which signed messages need (liboqs 0.16 or newer has it)");
}

std::string LiboqsMlDsa87::sign_in_context(std::string_view private_key_hex, std::string_view message,
                                           std::string_view context) const {
  require_context(false);
  check_context(context);
  return signature_with(_sig_new, _sig_free, private_key_hex, "OQS_SIG_sign_with_ctx_str failed",
                        [&](const OQS_SIG* sig, std::uint8_t* out, std::size_t* length, const std::uint8_t* key) {
                          return _sig_sign_ctx(sig, out, length, bytes_of(message), message.size(), bytes_of(context),
                                               context.size(), key);
                        });
}

bool LiboqsMlDsa87::verify_in_context(std::string_view pubkey_hex, std::string_view message, std::string_view sig_hex,
                                      std::string_view context) const {
  require_context(true);
  check_context(context);
  return valid_with(
      _sig_new, _sig_free, pubkey_hex, sig_hex,
      [&](const OQS_SIG* sig, const std::uint8_t* signature, std::size_t length, const std::uint8_t* key) {
        // The library takes the message before the signature, while valid_with hands over
        // signature, length and key; the lambda puts them in order.
        return _sig_verify_ctx(sig, bytes_of(message), message.size(), signature, length, bytes_of(context),
                               context.size(), key);
      });
}

bool LiboqsMlDsa87::verify(std::string_view pubkey_hex, std::string_view message, std::string_view sig_hex) const {
  // Tested here because construction accepts a library without it.
  if (_sig_verify == nullptr)
    throw WalletError("liboqs library " + _lib.name() + " lacks the entry point OQS_SIG_verify");
  return valid_with(
      _sig_new, _sig_free, pubkey_hex, sig_hex,
      [&](const OQS_SIG* sig, const std::uint8_t* signature, std::size_t length, const std::uint8_t* key) {
        return _sig_verify(sig, bytes_of(message), message.size(), signature, length, key);
      });
}

}  // namespace talvorn
