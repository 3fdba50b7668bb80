#pragma once
// Seals a private key with a passphrase, and opens it again. Argon2id
// derives a 32-byte key from the passphrase and a random 16-byte salt, with
// the cost parameters stored beside the salt so that they can be raised
// without breaking older files; XChaCha20-Poly1305 encrypts the raw secret
// key (its 4896 bytes, not their hex) under a random 24-byte nonce. The
// associated data binds the ciphertext to the wallet's network, algorithm,
// address and public key, so a sealed key moved into another wallet, or an
// edited public field, does not open. next_nonce is outside it: a send
// rewrites only that line. libsodium does both; it is initialised here, on
// the sealing path only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/constants.h"
#include "common/secret.h"
#include "storage/sealed_key.h"
#include "storage/wallet_record.h"

namespace talvorn {

struct SealingParams {
  std::uint64_t opslimit;  // Argon2id passes over the memory
  std::uint64_t memlimit;  // bytes; a multiple of 1024
};

// One pass over 192 MiB: about half a second per unsealing on the machine the
// wallet is developed on (bench/wallet_bench.cc measures it). Chosen the way
// Argon2's authors advise: as many passes as fit the time budget at the
// memory that can be afforded, and less memory when even one pass does not
// fit (one pass over 256 MiB took 0.7 to 0.85 s there). Stored in each sealed
// file, so raising them later leaves older files readable.
inline constexpr SealingParams DEFAULT_SEALING_PARAMS{1, 192u << 20};

// The most a sealed file may ask for: what encryptwallet writes. Opening a
// file costs Argon2id memory and time, and send pays it holding the writer
// lock, so a file the wallet did not write (a planted or damaged one, or one
// from a later version with a higher default) must not ask for more: at most
// MAX memory, and at most MAX passes times MAX memory in all (fewer passes
// over less memory, never more work). A file over the ceiling is refused
// before the passphrase is asked for or any memory is taken. Raising the
// default raises this with it.
inline constexpr SealingParams MAX_SEALING_PARAMS = DEFAULT_SEALING_PARAMS;

inline constexpr std::string_view SEALING_KDF = "argon2id";
inline constexpr std::string_view SEALING_AEAD = "xchacha20poly1305";
// The sizes of the sealed lines' values in bytes: Argon2id's salt,
// XChaCha20-Poly1305's nonce and tag (key_sealing.cc checks them against
// libsodium's), and the sealed key, the secret key followed by its tag.
inline constexpr std::size_t SEALING_SALT_BYTES = 16;
inline constexpr std::size_t SEALING_NONCE_BYTES = 24;
inline constexpr std::size_t SEALING_TAG_BYTES = 16;
inline constexpr std::size_t SEALED_KEY_BYTES = ML_DSA_87_SK_BYTES + SEALING_TAG_BYTES;
// The first bytes of the associated data; a later layout takes a new label.
inline constexpr std::string_view SEALING_AD_LABEL = "talvorn sealed private key v1";

// The associated data: SEALING_AD_LABEL, one zero byte, then network,
// algorithm, address and public_key as they stand in the file, each as a
// 4-byte big-endian length followed by its ASCII bytes.
std::string sealing_associated_data(const WalletRecord& record);

// Whether a key sealed with params may be opened: within MAX_SEALING_PARAMS.
bool within_sealing_ceiling(SealingParams params);
// Whether params use less memory than the wallet's own default, so that a
// stolen file is cheaper to attack than one the wallet seals today.
bool below_sealing_minimum(SealingParams params);

// Checks the record's sealed lines as unsealing would, without deriving
// anything: "refusing a sealed key that costs more to open ..." over the
// ceiling, "wrong passphrase or damaged wallet file" for a malformed line,
// "unsupported key sealing: ..." for another kdf or cipher. Lets the caller
// refuse a file before it asks for the passphrase.
void check_sealed_key(const WalletRecord& record);

// One line for standard error when the sealed key opens at a lower cost than
// the wallet's own (it still opens: it may have been sealed elsewhere).
std::optional<std::string> weak_sealing_warning(const SealedKey& sealed);

// Seals the private key (hex text of exactly 2 * ML_DSA_87_SK_BYTES digits)
// for the record's public fields. An empty passphrase is refused.
SealedKey seal_private_key(const WalletRecord& record, std::string_view private_key_hex, const SecretString& passphrase,
                           SealingParams params = DEFAULT_SEALING_PARAMS);

// Opens the record's sealed key and returns the private key as lower-case
// hex. A wrong passphrase, any edit of the sealed lines or of the bound
// fields, and a malformed sealed line all fail with the same WalletError,
// "wrong passphrase or damaged wallet file": they cannot be told apart.
SecretString unseal_private_key(const WalletRecord& record, const SecretString& passphrase);

}  // namespace talvorn
