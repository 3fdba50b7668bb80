/*
 * Builds repeatable key, address and signature texts of ML-DSA-87 sizes, with the address derived
 * from the same hex.
 */
#include "support/devnode_keys.h"

#include <vector>

#include "common/address.h"
#include "common/constants.h"
#include "common/hex.h"

namespace talvorn::test_support {

FakeKey fake_key(std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(ML_DSA_87_PK_BYTES);
  // With seed 5, byte 36 is 257 mod 256 = 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 256);
  FakeKey key;
  key.pubkey = hex_encode(bytes);
  key.address = derive_address(key.pubkey);
  return key;
}

std::string fake_signature(char digit) { return std::string(2 * ML_DSA_87_SIG_BYTES, digit); }

}  // namespace talvorn::test_support
