/*
 * Splits a secret into points and joins them again by evaluating polynomials over GF(256), one for
 * each byte position. Splitting evaluates a base set, which holds the secret and its digest, at
 * the share positions; recovery evaluates the shares at the secret's and the digest's positions.
 * Products and quotients go through log tables built at compile time, so zero, which has no
 * logarithm, is handled apart.
 */
#include "storage/shamir_gf256.h"

#include <nettle/hmac.h>

#include <algorithm>
#include <array>

#include "common/errors.h"

namespace talvorn {
namespace {

// Both lie above the share positions 0 to 15, so no share is handed out at the secret's or the
// digest's x.
constexpr std::uint8_t SECRET_X = 255;
constexpr std::uint8_t DIGEST_X = 254;
constexpr std::size_t DIGEST_BYTES = 4;

// Logarithms and powers of 3, a generator of GF(256) modulo AES's
// x^8 + x^4 + x^3 + x + 1: products become sums of logarithms.
struct Tables {
  std::array<std::uint8_t, 255> exp{};
  std::array<std::uint8_t, 256> log{};
};

constexpr Tables make_tables() {
  Tables t;
  unsigned value = 1;
  for (unsigned power = 0; power < 255; ++power) {
    t.exp[power] = static_cast<std::uint8_t>(value);
    t.log[value] = static_cast<std::uint8_t>(power);
    // From 1 this gives 3, 5, 15, 17; the 0x11b clears the ninth bit when doubling overflows a
    // byte.
    value ^= (value << 1) ^ ((value & 0x80U) != 0 ? 0x11bU : 0U);  // times 3 = times 2, plus itself
  }
  return t;
}
constexpr Tables TABLES = make_tables();

// The first DIGEST_BYTES of HMAC-SHA256 keyed with random_part, over secret.
void digest_into(const std::uint8_t* random_part, std::size_t random_size, const SecretBytes& secret,
                 std::uint8_t* out) {
  hmac_sha256_ctx ctx;
  hmac_sha256_set_key(&ctx, random_size, random_part);
  hmac_sha256_update(&ctx, secret.size(), secret.data());
  SecretBytes mac(SHA256_DIGEST_SIZE);
  hmac_sha256_digest(&ctx, mac.size(), mac.data());
  secure_wipe(&ctx, sizeof ctx);
  std::copy(mac.data(), mac.data() + DIGEST_BYTES, out);
}

}  // namespace

SecretBytes interpolate(std::span<const SharePoint> points, std::uint8_t x) {
  const std::size_t length = points.front().y.size();
  SecretBytes result(length);
  for (const SharePoint& point : points) {
    // A point already at x is the answer and must be caught here: its factor x - x_j would be
    // zero.
    if (point.x == x) {
      std::copy(point.y.data(), point.y.data() + length, result.data());
      return result;
    }
  }
  // log of the product of (x - x_j) over all j; each basis polynomial
  // divides out its own factor and the product of (x_i - x_j).
  std::size_t log_product = 0;
  for (const SharePoint& point : points) log_product += TABLES.log[point.x ^ x];
  for (const SharePoint& point : points) {
    std::size_t log_denominator = TABLES.log[point.x ^ x];
    for (const SharePoint& other : points) {
      if (&other != &point) log_denominator += TABLES.log[point.x ^ other.x];
    }
    // Each sum has points.size() terms below 255: adding 255 per term keeps the difference positive.
    const std::size_t log_basis = (log_product + 255U * points.size() - log_denominator) % 255U;
    for (std::size_t k = 0; k < length; ++k) {
      const std::uint8_t y = point.y.data()[k];
      if (y != 0) result.data()[k] ^= TABLES.exp[(TABLES.log[y] + log_basis) % 255U];
    }
  }
  return result;
}

std::vector<SharePoint> split_secret(std::size_t threshold, std::size_t count, const SecretBytes& secret,
                                     const RandomBytes& random) {
  std::vector<SharePoint> shares(count);
  if (threshold == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      shares[i].x = static_cast<std::uint8_t>(i);
      shares[i].y = SecretBytes(secret.size());
      std::copy(secret.data(), secret.data() + secret.size(), shares[i].y.data());
    }
    return shares;
  }
  // The polynomial through threshold - 2 random points, the digest and the
  // secret.
  std::vector<SharePoint> base(threshold);
  // With threshold 2 no random point is made: the digest and the secret alone fix the polynomial.
  for (std::size_t i = 0; i + 2 < threshold; ++i) {
    base[i].x = static_cast<std::uint8_t>(i);
    base[i].y = random(secret.size());
  }
  SharePoint& digest = base[threshold - 2];
  digest.x = DIGEST_X;
  digest.y = SecretBytes(secret.size());
  // A 16-byte secret takes 12 random bytes, stored after the 4 digest bytes they key, so that
  // recovery can compute the digest again.
  const SecretBytes random_part = random(secret.size() - DIGEST_BYTES);
  std::copy(random_part.data(), random_part.data() + random_part.size(), digest.y.data() + DIGEST_BYTES);
  digest_into(random_part.data(), random_part.size(), secret, digest.y.data());
  SharePoint& whole = base[threshold - 1];
  whole.x = SECRET_X;
  whole.y = SecretBytes(secret.size());
  std::copy(secret.data(), secret.data() + secret.size(), whole.y.data());
  for (std::size_t i = 0; i < count; ++i) {
    shares[i].x = static_cast<std::uint8_t>(i);
    // The first threshold - 2 shares come back as the random points themselves.
    shares[i].y = interpolate(base, shares[i].x);
  }
  return shares;
}

SecretBytes recover_secret(std::size_t threshold, std::span<const SharePoint> points) {
  // Threshold 1 carries no digest, so the first point's bytes are returned as they are and further
  // points are ignored.
  if (threshold == 1) return interpolate(points.first(1), points.front().x);
  SecretBytes secret = interpolate(points, SECRET_X);
  const SecretBytes digest = interpolate(points, DIGEST_X);
  std::array<std::uint8_t, DIGEST_BYTES> expected{};
  digest_into(digest.data() + DIGEST_BYTES, digest.size() - DIGEST_BYTES, secret, expected.data());
  if (!std::equal(expected.begin(), expected.end(), digest.data())) {
    throw WalletError(
        "the shares do not combine: their digest does not match (a share was altered, or they are of different "
        "sets)");
  }
  return secret;
}

}  // namespace talvorn
