#pragma once
// The encryption of the secret that recovery shares carry: a four-round
// Feistel network with PBKDF2-HMAC-SHA256 as its round function, keyed by a
// passphrase. A wrong passphrase gives another secret, never an error: no
// one can tell which passphrase was meant.

#include <cstdint>
#include <string_view>

#include "common/secret.h"

namespace talvorn {

struct ShareCipherKey {
  std::string_view passphrase;      // printable ASCII; empty for none
  unsigned iteration_exponent = 0;  // PBKDF2 runs 2500 << e times a round
  std::uint16_t identifier = 0;     // the set's, salting the rounds when not extendable
  bool extendable = true;
};

// secret has an even length.
SecretBytes encrypt_share_secret(const SecretBytes& secret, const ShareCipherKey& key);
SecretBytes decrypt_share_secret(const SecretBytes& encrypted, const ShareCipherKey& key);

}  // namespace talvorn
