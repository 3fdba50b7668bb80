/*
 * Encrypts a wallet's private key under a passphrase and opens it again. Argon2id turns the
 * passphrase and a random salt into a key, and XChaCha20-Poly1305 encrypts the secret key with it,
 * bound to the record's network, algorithm, address and public key as associated data. Sealing
 * writes the parameters out as text beside the ciphertext. Unsealing first passes them through
 * decode, which refuses malformed or too costly ones before any derivation runs, then repeats the
 * same derivation.
 */
#include "storage/key_sealing.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "common/constants.h"
#include "common/errors.h"
#include "common/hex.h"
#include "storage/key_ownership.h"

namespace talvorn {
namespace {

constexpr std::size_t SALT_BYTES = SEALING_SALT_BYTES;
constexpr std::size_t NONCE_BYTES = SEALING_NONCE_BYTES;
constexpr std::size_t KEY_BYTES = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t TAG_BYTES = SEALING_TAG_BYTES;
constexpr std::size_t SEALED_BYTES = SEALED_KEY_BYTES;
// The sizes declared for the file format must equal libsodium's, which reads the salt and nonce
// through bare pointers; a mismatch stops the build.
static_assert(SALT_BYTES == crypto_pwhash_argon2id_SALTBYTES);
static_assert(NONCE_BYTES == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(TAG_BYTES == crypto_aead_xchacha20poly1305_ietf_ABYTES);

// sodium_init returns 1 when the library is already set up, so calling this before every operation
// is fine; only a negative result is a failure.
void init_sodium() {
  if (sodium_init() < 0) throw WalletError("libsodium could not be initialised");
}

// A number as the wallet writes it: decimal digits without a sign or a
// leading zero, so that no two spellings of a parameter both open.
std::optional<std::uint64_t> canonical_uint(std::string_view text) {
  // Nineteen digits reach at most 9999999999999999999, below 2^64, so the loop cannot overflow.
  // "0" passes, "07" does not.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Lower-case hex of exactly out.size() bytes, as the wallet writes it.
bool decode_lower_hex(std::string_view hex, std::span<std::uint8_t> out) {
  return is_lower_hex(hex) && hex_decode_to(hex, out);
}

// Puts a four-byte big-endian length before the value, so that the boundaries between fields
// count: "ab" then "c" gives other bytes than "a" then "bc".
void append_field(std::string& out, std::string_view value) {
  const auto size = static_cast<std::uint32_t>(value.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  out += value;
}

SecretBytes derive_key(const SecretString& passphrase, std::span<const std::uint8_t> salt, SealingParams params) {
  SecretBytes key(KEY_BYTES);
  // The same passphrase, salt and limits give the same key again, which is why all but the
  // passphrase are stored with the sealed key.
  if (crypto_pwhash(key.data(), key.size(), passphrase.str().data(), passphrase.str().size(), salt.data(),
                    params.opslimit, params.memlimit, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw WalletError("Argon2id could not derive the sealing key with " + std::to_string(params.memlimit >> 20) +
                      " MiB of memory");
  }
  return key;
}

// The sealed lines, decoded and checked; any fault is the one message.
struct OpenableKey {
  SealingParams params{};
  std::array<std::uint8_t, SALT_BYTES> salt{};
  std::array<std::uint8_t, NONCE_BYTES> nonce{};
  // Sized in advance, because decode_lower_hex takes the expected length from the buffer it fills.
  std::vector<std::uint8_t> sealed = std::vector<std::uint8_t>(SEALED_BYTES);
};

std::string describe_cost(SealingParams params) {
  return "kdf_opslimit=" + std::to_string(params.opslimit) + " kdf_memlimit=" + std::to_string(params.memlimit);
}

OpenableKey decode(const SealedKey& sealed) {
  if (sealed.kdf != SEALING_KDF || sealed.aead != SEALING_AEAD) {
    throw WalletError("unsupported key sealing: kdf=" + sealed.kdf + " aead=" + sealed.aead);
  }
  OpenableKey key;
  const auto ops = canonical_uint(sealed.kdf_opslimit);
  const auto mem = canonical_uint(sealed.kdf_memlimit);
  // Argon2 counts memory in KiB, so a limit that is no multiple of 1024 would be rounded down and
  // a second spelling would give the same key.
  if (!ops || *ops < crypto_pwhash_argon2id_OPSLIMIT_MIN || !mem || *mem < crypto_pwhash_argon2id_MEMLIMIT_MIN ||
      *mem % 1024 != 0 || !decode_lower_hex(sealed.kdf_salt, key.salt) ||
      !decode_lower_hex(sealed.aead_nonce, key.nonce) || !decode_lower_hex(sealed.sealed_key, key.sealed)) {
    throw WalletError(std::string(DAMAGED_WALLET_FILE));
  }
  key.params = {*ops, *mem};
  // These numbers come from the file and are not yet authenticated, so the ceiling has to hold
  // before derive_key spends the memory and time they ask for.
  if (!within_sealing_ceiling(key.params)) {
    throw WalletError("refusing a sealed key that costs more to open than this wallet ever asks (" +
                      describe_cost(key.params) + "; at most " + std::to_string(MAX_SEALING_PARAMS.memlimit >> 20) +
                      " MiB and " + std::to_string(MAX_SEALING_PARAMS.opslimit) + " pass over it)");
  }
  return key;
}

}  // namespace

bool within_sealing_ceiling(SealingParams params) {
  // Compared as passes times KiB, which cannot overflow: both are bounded
  // by the memory limit's check first.
  if (params.memlimit > MAX_SEALING_PARAMS.memlimit) return false;
  // Less memory leaves room for more passes: at half the ceiling's memory, twice its passes are
  // allowed. The division needs a memlimit of at least 1024, which decode has checked by then.
  return params.opslimit <= MAX_SEALING_PARAMS.opslimit * (MAX_SEALING_PARAMS.memlimit >> 10) / (params.memlimit >> 10);
}

// Only memory counts here; a lower number of passes alone does not make a sealing weak.
bool below_sealing_minimum(SealingParams params) { return params.memlimit < DEFAULT_SEALING_PARAMS.memlimit; }

void check_sealed_key(const WalletRecord& record) {
  if (!record.sealed) throw WalletError("the wallet's private key is not sealed");
  // Called for its exceptions alone: the lines are checked without a passphrase, so success does
  // not mean that the key will open.
  decode(*record.sealed);
}

std::optional<std::string> weak_sealing_warning(const SealedKey& sealed) {
  const auto ops = canonical_uint(sealed.kdf_opslimit);
  const auto mem = canonical_uint(sealed.kdf_memlimit);
  // Numbers that cannot be read give no warning, as decode reports them when the key is opened.
  if (!ops || !mem || !below_sealing_minimum({*ops, *mem})) return std::nullopt;
  return "the private key is sealed at a lower cost than this wallet uses (" + describe_cost({*ops, *mem}) +
         ", against " + describe_cost(DEFAULT_SEALING_PARAMS) +
         "): a stolen copy is cheaper to guess; encryptwallet re-seals it with today's cost";
}

std::string sealing_associated_data(const WalletRecord& record) {
  std::string ad(SEALING_AD_LABEL);
  ad += '\0';
  // The order and encoding of these fields are part of the format: change either, or any field's
  // value, and keys sealed earlier no longer open.
  for (const std::string* field : {&record.network, &record.algorithm, &record.address, &record.public_key}) {
    append_field(ad, *field);
  }
  return ad;
}

SealedKey seal_private_key(const WalletRecord& record, std::string_view private_key_hex, const SecretString& passphrase,
                           SealingParams params) {
  if (passphrase.str().empty()) throw WalletError("the passphrase must not be empty");
  if (private_key_hex.size() != 2 * ML_DSA_87_SK_BYTES || !looks_like_hex(private_key_hex)) {
    throw WalletError("private key hex does not match ML-DSA-87 secret size");
  }
  init_sodium();
  const SecretBytes secret_key = hex_decode_secret(private_key_hex);
  std::array<std::uint8_t, SALT_BYTES> salt;
  std::array<std::uint8_t, NONCE_BYTES> nonce;
  // Drawn afresh for each sealing, so sealing the same key twice under one passphrase gives
  // different keys and ciphertexts.
  randombytes_buf(salt.data(), salt.size());
  randombytes_buf(nonce.data(), nonce.size());
  const SecretBytes key = derive_key(passphrase, salt, params);

  const std::string ad = sealing_associated_data(record);
  std::vector<std::uint8_t> sealed(SEALED_BYTES);
  unsigned long long sealed_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_size, secret_key.data(), secret_key.size(),
                                             reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
                                             nonce.data(), key.data());
  sealed.resize(static_cast<std::size_t>(sealed_size));
  // Written in the forms decode insists on: plain decimal numbers and lower-case hex.
  return SealedKey{std::string(SEALING_KDF), std::to_string(params.opslimit), std::to_string(params.memlimit),
                   hex_encode(salt),         std::string(SEALING_AEAD),       hex_encode(nonce),
                   hex_encode(sealed)};
}

SecretString unseal_private_key(const WalletRecord& record, const SecretString& passphrase) {
  if (!record.sealed) throw WalletError("the wallet's private key is not sealed");
  const OpenableKey sealed = decode(*record.sealed);
  init_sodium();
  const SecretBytes key = derive_key(passphrase, sealed.salt, sealed.params);
  const std::string ad = sealing_associated_data(record);
  SecretBytes secret_key(ML_DSA_87_SK_BYTES);
  unsigned long long size = 0;
  // The tag covers the ciphertext and the associated data, so a wrong passphrase, an altered byte
  // or a changed record field all fail here alike.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          secret_key.data(), &size, nullptr, sealed.sealed.data(), sealed.sealed.size(),
          reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), sealed.nonce.data(), key.data()) != 0 ||
      size != secret_key.size()) {
    throw WalletError(std::string(DAMAGED_WALLET_FILE));
  }
  return hex_encode_secret(secret_key);
}

}  // namespace talvorn
