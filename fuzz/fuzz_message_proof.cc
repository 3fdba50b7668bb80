// Signed-message proofs, which come from anyone. Any text either is refused
// with one of the wallet's errors or is a proof that writes back to a block
// that reads as the same proof, with the same bytes signed.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "storage/message_proof.h"

namespace {

bool same(const talvorn::MessageProof& a, const talvorn::MessageProof& b) {
  const bool files = a.file.has_value() == b.file.has_value() &&
                     (!a.file || (a.file->name == b.file->name && a.file->sha3_256 == b.file->sha3_256));
  return files && a.network == b.network && a.address == b.address && a.public_key == b.public_key &&
         a.text == b.text && a.signature == b.signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  talvorn::MessageProof proof;
  try {
    proof = talvorn::parse_message_proof(text);
  } catch (const talvorn::WalletError&) {
    return 0;
  }
  if (proof.text.has_value() == proof.file.has_value()) std::abort();
  const talvorn::MessageProof again = talvorn::parse_message_proof(talvorn::format_message_proof(proof));
  if (!same(proof, again) || talvorn::message_to_sign(proof) != talvorn::message_to_sign(again)) std::abort();
  return 0;
}
