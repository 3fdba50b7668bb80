/*
 * Turns a recovery share into words and back through one string of bits cut into 10-bit words.
 * Writing lays down the header, zero padding and value, then fills the last three words with a
 * checksum over the words before them. Reading looks up the word indices, checks their number,
 * takes the header, and verifies the checksum before it accepts padding or value. Both directions
 * rely on the same field order and on WordBits' running position, so a field changed on one side
 * must change on the other.
 */
#include "storage/recovery_share.h"

#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "storage/rs1024.h"
#include "storage/share_word_list.h"

namespace talvorn {
namespace {

constexpr std::size_t BITS_PER_WORD = 10;
constexpr std::size_t MAX_PADDING_BITS = 8;

std::string_view customization(bool extendable) { return extendable ? "shamir_extendable" : "shamir"; }

// 10-bit words, read and written as one string of bits, most significant
// first. The words are wiped: the value's are the secret's.
class WordBits {
 public:
  explicit WordBits(std::size_t words) : _words(words) {}
  ~WordBits() { secure_wipe(_words.data(), _words.size() * sizeof(std::uint16_t)); }
  WordBits(const WordBits&) = delete;
  WordBits& operator=(const WordBits&) = delete;

  // Writes the lowest bits of value, highest first, at the running position; any higher ones are
  // dropped. It only sets ones, so it relies on the words starting at zero. Position 15, for
  // example, is word 1, bit 10 - 1 - 5 = 4.
  void put(unsigned value, std::size_t bits) {
    for (std::size_t k = bits; k-- > 0;) {
      if (((value >> k) & 1U) != 0) {
        _words[_at / BITS_PER_WORD] |= static_cast<std::uint16_t>(1U << (BITS_PER_WORD - 1 - _at % BITS_PER_WORD));
      }
      ++_at;
    }
  }
  // Reads on from the position that put also moves, so one object is either written or read from
  // its start. The caller must not take more bits than the words hold.
  unsigned take(std::size_t bits) {
    unsigned value = 0;
    for (std::size_t k = 0; k < bits; ++k, ++_at) {
      value = (value << 1) | ((_words[_at / BITS_PER_WORD] >> (BITS_PER_WORD - 1 - _at % BITS_PER_WORD)) & 1U);
    }
    return value;
  }
  std::vector<std::uint16_t>& words() { return _words; }

 private:
  std::vector<std::uint16_t> _words;
  std::size_t _at = 0;
};

// The fields add up to 40 bits, exactly SHARE_HEAD_WORDS words, and the first three (15 + 1 + 4)
// fill the first two. Thresholds and counts are stored less one, so that 1 to 16 fits in 4 bits.
void put_head(WordBits& bits, const RecoveryShare& share) {
  bits.put(share.identifier, 15);
  bits.put(share.extendable ? 1 : 0, 1);
  bits.put(share.iteration_exponent, 4);
  bits.put(share.group_index, 4);
  bits.put(share.group_threshold - 1, 4);
  bits.put(share.group_count - 1, 4);
  bits.put(share.member_index, 4);
  bits.put(share.member_threshold - 1, 4);
}

RecoveryShare take_head(WordBits& bits) {
  RecoveryShare share;
  share.identifier = static_cast<std::uint16_t>(bits.take(15));
  share.extendable = bits.take(1) != 0;
  share.iteration_exponent = bits.take(4);
  share.group_index = bits.take(4);
  share.group_threshold = bits.take(4) + 1;
  share.group_count = bits.take(4) + 1;
  share.member_index = bits.take(4);
  share.member_threshold = bits.take(4) + 1;
  return share;
}

std::vector<std::uint16_t> word_indices(std::string_view words, std::string_view name) {
  std::vector<std::uint16_t> indices;
  // The views in split point into this lowered copy, so it must outlive the loop.
  const SecretString lowered_words = ascii_lower_secret(words);
  const std::vector<std::string_view> split = split_words(lowered_words.str());
  indices.reserve(split.size());  // grown once: no unwiped copy left behind
  for (std::size_t k = 0; k < split.size(); ++k) {
    const std::string_view lowered = split[k];
    if (const std::optional<unsigned> index = share_word_index(lowered)) {
      indices.push_back(static_cast<std::uint16_t>(*index));
      continue;
    }
    std::string message =
        "word " + std::to_string(k + 1) + " of " + std::string(name) + " is not in the share word list";
    if (const auto near = share_word_by_prefix(lowered)) message += " (did you mean " + std::string(*near) + "?)";
    // The vector frees its memory without clearing it, so the indices gathered so far are wiped
    // before the throw.
    secure_wipe(indices.data(), indices.size() * sizeof(std::uint16_t));
    throw WalletError(message);
  }
  return indices;
}

}  // namespace

SecretString share_words(const RecoveryShare& share) {
  const std::size_t value_bits = share.value.size() * 8;
  const std::size_t value_words = (value_bits + BITS_PER_WORD - 1) / BITS_PER_WORD;
  WordBits bits(SHARE_HEAD_WORDS + value_words + RS1024_CHECKSUM_WORDS);
  put_head(bits, share);
  // Padding goes before the value and fills it up to whole words. For 32 bytes, 256 bits need 26
  // words, or 260 bits, so 4 zero bits come first and the share has 4 + 26 + 3 = 33 words.
  bits.put(0, value_words * BITS_PER_WORD - value_bits);
  for (std::size_t k = 0; k < share.value.size(); ++k) bits.put(share.value.data()[k], 8);
  std::vector<std::uint16_t>& words = bits.words();
  const auto checksum =
      rs1024_checksum(customization(share.extendable), std::span(words).first(words.size() - RS1024_CHECKSUM_WORDS));
  std::copy(checksum.begin(), checksum.end(), words.end() - RS1024_CHECKSUM_WORDS);
  // Room is asked for up front because a string that grows leaves its old buffers, with words in
  // them, behind.
  SecretString text = SecretString::with_capacity(words.size() * WORD_SLOT);
  for (const std::uint16_t word : words) {
    if (!text.str().empty()) text.str() += ' ';
    text.str() += share_word(word);
  }
  return text;
}

RecoveryShare share_from_words(std::string_view words, std::string_view name) {
  const std::string subject(name);
  std::vector<std::uint16_t> indices = word_indices(words, name);
  // What no share can be: too short for 16 bytes, or a length whose value
  // would need more than a byte of padding.
  const std::size_t value_bits = indices.size() > SHARE_HEAD_WORDS + RS1024_CHECKSUM_WORDS
                                     ? (indices.size() - SHARE_HEAD_WORDS - RS1024_CHECKSUM_WORDS) * BITS_PER_WORD
                                     : 0;
  // What is left over 16-bit units is padding. 33 words leave 260 bits, 4 over, and pass; 21 words
  // leave 140 bits, 12 over, and are refused.
  if (indices.size() < SHARE_MIN_WORDS || value_bits % 16 > MAX_PADDING_BITS) {
    secure_wipe(indices.data(), indices.size() * sizeof(std::uint16_t));
    throw WalletError(subject + " has " + std::to_string(indices.size()) +
                      " words, which no share has (a wallet's shares have " + std::to_string(SHARE_WORDS_FOR_32_BYTES) +
                      ")");
  }
  WordBits bits(indices.size());
  bits.words() = indices;
  secure_wipe(indices.data(), indices.size() * sizeof(std::uint16_t));
  RecoveryShare share = take_head(bits);
  // The header has to be read first, since its extendable flag picks the checksum's string. The
  // checksum comes before the later checks so that a mistyped word is reported as one, not as bad
  // padding.
  if (!rs1024_verifies(customization(share.extendable), bits.words())) {
    throw WalletError(subject + "'s checksum does not match: a word is wrong or out of order");
  }
  if (bits.take(value_bits % 16) != 0) {
    throw WalletError(subject + " is not a valid share: its padding bits are not zero");
  }
  if (share.group_threshold > share.group_count) {
    throw WalletError(subject + " is not a valid share: its group threshold is above its group count");
  }
  // Rounds down to whole 16-bit units: 260 / 16 * 2 = 32 bytes. The position now stands just past
  // the padding, so the loop reads exactly the rest of the value words.
  share.value = SecretBytes(value_bits / 16 * 2);
  for (std::size_t k = 0; k < share.value.size(); ++k) share.value.data()[k] = static_cast<std::uint8_t>(bits.take(8));
  return share;
}

// Splits as word_indices does, so a reader's count agrees with the one share_from_words checks.
std::size_t count_words(std::string_view text) { return split_words(text).size(); }

}  // namespace talvorn
