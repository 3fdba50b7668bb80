#pragma once
// The wallet the benchmarks measure: a public key of the real size and a
// record over it whose address commits to it. No liboqs is needed.

#include <cstdint>
#include <string>

#include "common/address.h"
#include "storage/wallet_record.h"

namespace talvorn::bench {

inline std::string public_key_hex() {
  std::string hex;
  for (int i = 0; i < 2592; ++i) hex += "0123456789abcdef"[i % 16], hex += 'a';
  return hex;
}

inline WalletRecord record(std::int64_t next_nonce = 1) {
  const std::string pub = public_key_hex();
  return WalletRecord("mainnet", "ml-dsa-87", derive_address(pub), pub, std::string(9792, 'b'), next_nonce);
}

}  // namespace talvorn::bench
