#pragma once
// The sealed form of a private key as the wallet file holds it: the
// key-derivation function with its parameters and salt, the cipher with its
// nonce, and the ciphertext followed by its tag. The values are kept exactly
// as the file spells them, so a file is rewritten byte for byte; what they
// mean, and whether they are well formed, is checked only when the key is
// unsealed (storage/key_sealing.h), as a plain private key is checked only
// when it signs.

#include <string>

namespace talvorn {

struct SealedKey {
  std::string kdf;           // "argon2id"
  std::string kdf_opslimit;  // decimal
  std::string kdf_memlimit;  // decimal, bytes
  std::string kdf_salt;      // lower-case hex
  std::string aead;          // "xchacha20poly1305"
  std::string aead_nonce;    // lower-case hex
  std::string sealed_key;    // lower-case hex: ciphertext, then the tag

  bool operator==(const SealedKey& other) const = default;
};

}  // namespace talvorn
