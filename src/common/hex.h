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
// One digit, in either case.
bool is_hex_digit(char c);
// The value of one digit in either case, or -1 for any other character.
int hex_digit_value(char c);
// Non-empty and every character a lower-case digit: the form the wallet
// writes, and the only one some of its files may hold.
bool is_lower_hex(std::string_view text);

std::string hex_encode(std::span<const std::uint8_t> bytes);
// The low `bytes` bytes of value as lower-case hex, high first:
// hex_of_int(0x7f, 1) is "7f", hex_of_int(0x202e, 2) is "202e".
std::string hex_of_int(std::uint32_t value, std::size_t bytes);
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
