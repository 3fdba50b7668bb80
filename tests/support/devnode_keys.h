#pragma once
// Stand-in ML-DSA-87 public keys for node tests that need well-formed keys
// and addresses but no real signatures.

#include <cstdint>
#include <string>

namespace talvorn::test_support {

struct FakeKey {
  std::string pubkey;   // 5184 lower-case hex digits: byte i is (i * 7 + seed) mod 256
  std::string address;  // derive_address(pubkey)
};

FakeKey fake_key(std::uint8_t seed);

// A well-formed signature-sized hex text; the tests' verifier decides.
std::string fake_signature(char digit = 'a');

}  // namespace talvorn::test_support
