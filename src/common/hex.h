#pragma once
// Hex text: non-empty, an even number of characters, every one a hex digit
// in either case. Hex that the wallet writes is always lower case.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"

namespace talvorn {

bool looks_like_hex(std::string_view value);

std::string hex_encode(std::span<const std::uint8_t> bytes);
// The lower-case hex of secret bytes, in a buffer that wipes itself.
SecretString hex_encode_secret(const SecretBytes& bytes);

// Decodes text that looks_like_hex accepted; the caller checks first.
std::vector<std::uint8_t> hex_decode(std::string_view hex);
// Decodes exactly 2 * out.size() digits into out, allocating nothing; false
// for another length or any character that is not a digit (out then holds
// part of the text, for the caller to discard).
bool hex_decode_to(std::string_view hex, std::span<std::uint8_t> out);
// Decodes into a secret buffer of exactly hex.size() / 2 bytes.
SecretBytes hex_decode_secret(std::string_view hex);

}  // namespace talvorn
