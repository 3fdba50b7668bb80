#pragma once
// The checksum of a recovery share: a Reed-Solomon code over GF(1024) whose
// three 10-bit symbols are the share's last three words. Any three or fewer
// wrong words are always detected. The customization string ("shamir", or
// "shamir_extendable") is fed in before the words, so that a share of one
// kind never checks as the other.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace talvorn {

inline constexpr std::size_t RS1024_CHECKSUM_WORDS = 3;

// The three checksum symbols for the data words (10-bit values).
std::array<std::uint16_t, RS1024_CHECKSUM_WORDS> rs1024_checksum(std::string_view customization,
                                                                 std::span<const std::uint16_t> data);

// Whether words (data then checksum) carry a checksum that matches.
bool rs1024_verifies(std::string_view customization, std::span<const std::uint16_t> words);

}  // namespace talvorn
