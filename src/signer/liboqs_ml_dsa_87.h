#pragma once
// Local ML-DSA-87 key generation and signing through liboqs, which is found
// and loaded at run time, when the backend is created: commands that need no
// key run on machines without it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"
#include "signer/dynamic_library.h"
#include "signer/seeded_random.h"

namespace talvorn {

struct OQS_SIG;  // opaque to the wallet: only liboqs reads it

// A key pair as liboqs gives it: the public key's bytes, and the secret
// key's in locked memory, wiped when the pair goes away.
struct KeyPair {
  std::vector<std::uint8_t> public_key;
  SecretBytes secret_key;
};

class LiboqsMlDsa87 {
 public:
  using SigNewFn = OQS_SIG*(const char*);
  using SigFreeFn = void(OQS_SIG*);
  using SigKeypairFn = int(const OQS_SIG*, std::uint8_t*, std::uint8_t*);
  using SigSignFn = int(const OQS_SIG*, std::uint8_t*, std::size_t*, const std::uint8_t*, std::size_t,
                        const std::uint8_t*);
  using SigVerifyFn = int(const OQS_SIG*, const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t,
                          const std::uint8_t*);
  // liboqs 0.16's calls under a FIPS 204 context string (its bytes and
  // length come after the message's).
  using SigSignCtxFn = int(const OQS_SIG*, std::uint8_t*, std::size_t*, const std::uint8_t*, std::size_t,
                           const std::uint8_t*, std::size_t, const std::uint8_t*);
  using SigVerifyCtxFn = int(const OQS_SIG*, const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t,
                             const std::uint8_t*, std::size_t, const std::uint8_t*);

  // Searches for liboqs and binds its entry points. Throws WalletError when
  // no candidate loads ("liboqs is required ... (<loader text>).") or when
  // the library that loads lacks one of the four entry points the wallet
  // needs; a failed construction leaves nothing loaded. The library stays
  // loaded for the backend's life. Touches no wallet file.
  explicit LiboqsMlDsa87(const std::optional<std::string>& library_path = std::nullopt);

  // A new key pair (storage's new_wallet_record makes a wallet of it). Throws
  // WalletError ("OQS_SIG_new failed for ML-DSA-87", "OQS_SIG_keypair
  // failed"); the secret key bytes are wiped on every path.
  KeyPair generate() const;

  // The key pair that ML-DSA-87 key generation derives from seed (FIPS 204's
  // 32-byte xi), as generate() returns it: the same keys any conforming
  // implementation derives from that seed. liboqs draws the seed from a
  // generator installed for the one keypair call and switched back to the
  // system's at once. Throws WalletError, and gives no keys, when the library
  // lacks the two generator entry points, when its keypair call draws
  // anything but one request of 32 bytes (it would not derive the keys that
  // restore elsewhere), or as generate() does.
  KeyPair generate_from_seed(const SecretBytes& seed) const;

  // The signature of the message bytes as lower-case hex. The key must be
  // hex text of exactly twice ML_DSA_87_SK_BYTES digits, in either case, or
  // WalletError "private key hex does not match ML-DSA-87 secret size" is
  // thrown before liboqs is called; a failing library call throws
  // "OQS_SIG_sign failed". The decoded key is wiped on every path.
  std::string sign(std::string_view private_key_hex, std::string_view message) const;

  // Whether sig_hex is a valid signature of message under pubkey_hex;
  // malformed hex is simply not valid. Needs OQS_SIG_verify, which the wallet
  // itself never calls (the node does); WalletError when the library lacks it.
  bool verify(std::string_view pubkey_hex, std::string_view message, std::string_view sig_hex) const;

  // Whether the library has OQS_SIG_verify (every liboqs does; the wallet
  // needs only the four entry points above).
  bool can_verify() const { return _sig_verify != nullptr; }

  // As sign and verify, under a FIPS 204 context string of 1 to 255 bytes
  // (signed messages; transactions are signed under the empty context by
  // sign). WalletError, before anything else is done, when the library
  // lacks the context's entry point (liboqs before 0.16) or the context's
  // length is outside 1 to 255.
  std::string sign_in_context(std::string_view private_key_hex, std::string_view message,
                              std::string_view context) const;
  bool verify_in_context(std::string_view pubkey_hex, std::string_view message, std::string_view sig_hex,
                         std::string_view context) const;
  // Throws the WalletError that sign_in_context would for a library without
  // OQS_SIG_sign_with_ctx_str, or verify_in_context's when verify is true:
  // for a caller that must know before it asks for a passphrase.
  void require_context(bool verify) const;

  const std::string& library_name() const { return _lib.name(); }

 private:
  // The first candidate that loads; the rest are not tried. Throws as the
  // constructor does when none loads.
  static DynamicLibrary _load(const std::optional<std::string>& library_path);

  DynamicLibrary _lib;
  SigNewFn* _sig_new = nullptr;
  SigFreeFn* _sig_free = nullptr;
  SigKeypairFn* _sig_keypair = nullptr;
  SigSignFn* _sig_sign = nullptr;
  SigVerifyFn* _sig_verify = nullptr;  // optional
  // Optional: only signed messages need them.
  SigSignCtxFn* _sig_sign_ctx = nullptr;
  SigVerifyCtxFn* _sig_verify_ctx = nullptr;
  // Optional too: only key generation from a seed needs them.
  SeededRandom::CustomAlgorithmFn* _random_custom = nullptr;
  SeededRandom::SwitchAlgorithmFn* _random_switch = nullptr;
};

}  // namespace talvorn
