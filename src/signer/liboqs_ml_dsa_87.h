#pragma once
// Local ML-DSA-87 key generation and signing through liboqs, which is found
// and loaded at run time, when the backend is created: commands that need no
// key run on machines without it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signer/dynamic_library.h"
#include "storage/wallet_record.h"

namespace talvorn {

struct OQS_SIG;  // opaque to the wallet: only liboqs reads it

class LiboqsMlDsa87 {
 public:
  using SigNewFn = OQS_SIG*(const char*);
  using SigFreeFn = void(OQS_SIG*);
  using SigKeypairFn = int(const OQS_SIG*, std::uint8_t*, std::uint8_t*);
  using SigSignFn = int(const OQS_SIG*, std::uint8_t*, std::size_t*, const std::uint8_t*, std::size_t,
                        const std::uint8_t*);
  using SigVerifyFn = int(const OQS_SIG*, const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t,
                          const std::uint8_t*);

  // Searches for liboqs and binds its entry points. Fails with WalletError
  // when no candidate loads, or when the library that loads lacks one of the
  // four entry points the wallet needs.
  explicit LiboqsMlDsa87(const std::optional<std::string>& library_path = std::nullopt);

  // The first candidate that loads; the rest are not tried.
  static DynamicLibrary _load(const std::optional<std::string>& library_path);

  // A new key pair as a wallet record with next_nonce 1.
  WalletRecord generate() const;

  // The signature of the message bytes as lower-case hex. The key must be
  // hex text of exactly twice ML_DSA_87_SK_BYTES digits.
  std::string sign(const std::string& private_key_hex, std::string_view message) const;

  // Whether sig_hex is a valid signature of message under pubkey_hex. Needs
  // OQS_SIG_verify, which the wallet itself never calls (the node does).
  bool verify(std::string_view pubkey_hex, std::string_view message, std::string_view sig_hex) const;

  const std::string& library_name() const { return _lib.name(); }

 private:
  DynamicLibrary _lib;
  SigNewFn* sig_new_ = nullptr;
  SigFreeFn* sig_free_ = nullptr;
  SigKeypairFn* sig_keypair_ = nullptr;
  SigSignFn* sig_sign_ = nullptr;
  SigVerifyFn* sig_verify_ = nullptr;  // optional
};

}  // namespace talvorn
