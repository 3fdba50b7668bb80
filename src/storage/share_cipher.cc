/*
 * Encrypts and decrypts a share secret with one Feistel routine. Each round derives a mask from
 * one half with PBKDF2 and xors it into the other, then the halves trade places. Decryption runs
 * the same rounds in reverse order, so the round function is never inverted.
 */
#include "storage/share_cipher.h"

#include <nettle/pbkdf2.h>

#include <algorithm>
#include <array>
#include <string>

namespace talvorn {
namespace {

constexpr unsigned ROUNDS = 4;
constexpr unsigned BASE_ITERATIONS = 2500;
constexpr std::string_view SALT_PREFIX = "shamir";

// Right half r becomes l xor F(round, r): F is PBKDF2 with password
// round || passphrase and salt ("shamir" || identifier, unless extendable)
// || r.
void feistel_round(unsigned round, SecretBytes& l, const SecretBytes& r, const ShareCipherKey& key) {
  SecretString password = SecretString::with_capacity(key.passphrase.size() + 1);
  password.str() += static_cast<char>(round);
  password.str() += key.passphrase;
  // For a 16-byte secret the salt is 8 bytes when extendable, else 6 + 2 + 8 = 16, the
  // identifier's high byte first.
  SecretBytes salt(r.size() + (key.extendable ? 0 : SALT_PREFIX.size() + 2));
  std::size_t at = 0;
  if (!key.extendable) {
    std::copy(SALT_PREFIX.begin(), SALT_PREFIX.end(), salt.data());
    salt.data()[SALT_PREFIX.size()] = static_cast<std::uint8_t>(key.identifier >> 8);
    salt.data()[SALT_PREFIX.size() + 1] = static_cast<std::uint8_t>(key.identifier & 0xffU);
    at = SALT_PREFIX.size() + 2;
  }
  std::copy(r.data(), r.data() + r.size(), salt.data() + at);
  SecretBytes f(r.size());
  // The password's length is passed because round 0 puts a NUL at its front. An exponent of 3
  // means 20000 iterations.
  pbkdf2_hmac_sha256(password.str().size(), reinterpret_cast<const std::uint8_t*>(password.str().data()),
                     BASE_ITERATIONS << key.iteration_exponent, salt.size(), salt.data(), f.size(), f.data());
  for (std::size_t k = 0; k < l.size(); ++k) l.data()[k] ^= f.data()[k];
}

// The four rounds in the order given; the halves swap after each, and the
// result is R || L.
SecretBytes feistel(const SecretBytes& input, const ShareCipherKey& key, const std::array<unsigned, ROUNDS>& order) {
  // The length must be even: the second copy moves all that follows the first half into a buffer
  // of half bytes.
  const std::size_t half = input.size() / 2;
  SecretBytes l(half);
  SecretBytes r(half);
  std::copy(input.data(), input.data() + half, l.data());
  std::copy(input.data() + half, input.data() + input.size(), r.data());
  for (const unsigned round : order) {
    feistel_round(round, l, r, key);
    std::swap(l, r);
  }
  SecretBytes output(input.size());
  // Writing R first undoes the last swap, so decryption's first round meets the halves where
  // encryption's last one left them.
  std::copy(r.data(), r.data() + half, output.data());
  std::copy(l.data(), l.data() + half, output.data() + half);
  return output;
}

}  // namespace

SecretBytes encrypt_share_secret(const SecretBytes& secret, const ShareCipherKey& key) {
  return feistel(secret, key, {0, 1, 2, 3});
}

SecretBytes decrypt_share_secret(const SecretBytes& encrypted, const ShareCipherKey& key) {
  return feistel(encrypted, key, {3, 2, 1, 0});
}

}  // namespace talvorn
