/*
 * Runs a 30-bit remainder register over the customization bytes and then the 10-bit words. One
 * function derives the three words that bring the register to 1, the other tests that it ends
 * there. Both must start and feed alike, or checksums made here would not verify.
 */
#include "storage/rs1024.h"

namespace talvorn {
namespace {

// The generator of the code (x - a)(x - a^2)(x - a^3), a a root of
// x^10 + x^3 + 1, as the ten multiples that one symbol's bits select.
constexpr std::array<std::uint32_t, 10> GENERATOR = {0xe0e040,   0x1c1c080,  0x3838100,  0x7070200,  0xe0e0009,
                                                     0x1c0c2412, 0x38086c24, 0x3090fc48, 0x21b1f890, 0x3f3f120};

class Polymod {
 public:
  void feed(std::uint32_t value) {
    // The symbol about to leave the register: each of its set bits, say 0 and 2 for 5, folds in
    // one generator multiple.
    const std::uint32_t top = _chk >> 20;
    _chk = ((_chk & 0xfffffU) << 10) ^ value;
    for (std::size_t i = 0; i < GENERATOR.size(); ++i) {
      if (((top >> i) & 1U) != 0) _chk ^= GENERATOR[i];
    }
  }
  void feed(std::string_view customization) {
    for (const char c : customization) feed(static_cast<std::uint8_t>(c));
  }
  std::uint32_t value() const { return _chk; }

 private:
  std::uint32_t _chk = 1;
};

}  // namespace

std::array<std::uint16_t, RS1024_CHECKSUM_WORDS> rs1024_checksum(std::string_view customization,
                                                                 std::span<const std::uint16_t> data) {
  Polymod polymod;
  polymod.feed(customization);
  for (const std::uint16_t word : data) polymod.feed(word);
  // Three zero words hold the checksum's place; since feeding is linear, putting residue there
  // instead turns the final value into 1.
  for (std::size_t k = 0; k < RS1024_CHECKSUM_WORDS; ++k) polymod.feed(0U);
  const std::uint32_t residue = polymod.value() ^ 1U;
  std::array<std::uint16_t, RS1024_CHECKSUM_WORDS> checksum{};
  for (std::size_t k = 0; k < RS1024_CHECKSUM_WORDS; ++k) {
    checksum[k] = static_cast<std::uint16_t>((residue >> (10 * (RS1024_CHECKSUM_WORDS - 1 - k))) & 1023U);
  }
  return checksum;
}

bool rs1024_verifies(std::string_view customization, std::span<const std::uint16_t> words) {
  Polymod polymod;
  polymod.feed(customization);
  for (const std::uint16_t word : words) polymod.feed(word);
  return polymod.value() == 1;
}

}  // namespace talvorn
