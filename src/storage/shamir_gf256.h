#pragma once
// Shamir's secret sharing over GF(256), byte by byte, as recovery shares use
// it: the secret is the polynomial's value at x = 255 and a digest of it the
// value at x = 254, so that a set of shares that does not give the secret
// back is found out (one chance in 2^32 of missing it) instead of giving a
// wrong key.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/secret.h"

namespace talvorn {

// size bytes from a generator suitable for keys (system_random_bytes; a
// fixed one in tests).
using RandomBytes = std::function<SecretBytes(std::size_t size)>;

struct SharePoint {
  std::uint8_t x = 0;
  SecretBytes y{0};
};

// The values at x of the polynomials of lowest degree through points, whose
// x are distinct and whose y are of one length.
SecretBytes interpolate(std::span<const SharePoint> points, std::uint8_t x);

// count points (x = 0 .. count-1), any threshold of which give secret back
// (1 <= threshold <= count <= 16; a secret of at least 16 bytes, of an even
// length). With threshold 1 each point is the secret itself.
std::vector<SharePoint> split_secret(std::size_t threshold, std::size_t count, const SecretBytes& secret,
                                     const RandomBytes& random);

// The secret of threshold points; WalletError "the shares do not combine:
// their digest does not match (a share was altered, or they are of
// different sets)" when the digest they give does not match it.
SecretBytes recover_secret(std::size_t threshold, std::span<const SharePoint> points);

}  // namespace talvorn
