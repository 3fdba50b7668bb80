/*
 * Converts between a seed and its phrase through one 33-byte buffer: the seed, then its checksum
 * byte. Encoding fills that buffer and reads it out 11 bits at a time as positions in the word
 * list. Decoding splits and lower-cases the text, looks each word up, packs the positions into a
 * buffer and recomputes the checksum before handing out the seed. The lookup needs a sorted list;
 * when it fails, an edit-distance search over the whole list supplies near words for the error.
 */
#include "storage/recovery_phrase.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>

#include "common/errors.h"
#include "storage/word_list.h"

namespace talvorn {
namespace {

constexpr std::size_t BITS_PER_WORD = 11;
// The seed, then the checksum byte: 264 bits, 24 words of 11.
constexpr std::size_t PHRASE_BYTES = RECOVERY_SEED_BYTES + 1;

// Reads exactly RECOVERY_SEED_BYTES through the pointer, so the caller must have checked the
// length.
std::uint8_t checksum_byte(const std::uint8_t* seed) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, RECOVERY_SEED_BYTES, seed);
  SecretBytes digest(SHA256_DIGEST_SIZE);
  sha256_digest(&ctx, digest.size(), digest.data());
  // The seed is shorter than SHA-256's 64-byte block, so the context has held it whole in its
  // buffer.
  secure_wipe(&ctx, sizeof ctx);
  return digest.data()[0];
}

// Bits count from the top of byte 0. Word 1 takes bits 11 to 21: the low five bits of byte 1, then
// the high six of byte 2.
unsigned word_index(const SecretBytes& bits, std::size_t word) {
  unsigned index = 0;
  for (std::size_t k = word * BITS_PER_WORD; k < (word + 1) * BITS_PER_WORD; ++k) {
    index = (index << 1) | ((bits.data()[k / 8] >> (7 - k % 8)) & 1U);
  }
  return index;
}

// The inverse of word_index. It sets bits but never clears them, so the buffer must start as zeros
// and each word be written once.
void put_word_index(SecretBytes& bits, std::size_t word, unsigned index) {
  for (std::size_t k = 0; k < BITS_PER_WORD; ++k) {
    const std::size_t bit = word * BITS_PER_WORD + k;
    if (((index >> (BITS_PER_WORD - 1 - k)) & 1U) != 0) {
      bits.data()[bit / 8] = static_cast<std::uint8_t>(bits.data()[bit / 8] | (0x80U >> (bit % 8)));
    }
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The phrase's words, lower-cased, as views into lowered (which keeps the
// only copy, and wipes it).
std::vector<std::string_view> split_words(std::string_view phrase, SecretString& lowered) {
  // Sized once, before any view is taken: a later change of length could move the text and leave
  // the returned views dangling.
  lowered.str().resize(phrase.size());
  std::transform(phrase.begin(), phrase.end(), lowered.str().begin(), lower);
  std::vector<std::string_view> words;
  const std::string_view text = lowered.str();
  std::size_t k = 0;
  while (k < text.size()) {
    if (is_blank(text[k])) {
      ++k;
      continue;
    }
    const std::size_t start = k;
    while (k < text.size() && !is_blank(text[k])) ++k;
    words.push_back(text.substr(start, k - start));
  }
  return words;
}

// lower_bound gives the first entry not below word, which may be a different word, so equality is
// tested too. The list must be in byte order and word already in lower case.
std::optional<unsigned> find_word(std::string_view word) {
  const auto* const end = std::end(ENGLISH_WORDS);
  const auto* const it =
      std::lower_bound(std::begin(ENGLISH_WORDS), end, word,
                       [](const char* entry, std::string_view w) { return std::string_view(entry) < w; });
  if (it == end || std::string_view(*it) != word) return std::nullopt;
  return static_cast<unsigned>(it - std::begin(ENGLISH_WORDS));
}

// Edits between a and b, a swap of neighbours counting as one (optimal
// string alignment): the usual slips of a hand copying words.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b. For "form" and
  // "from", the swap test at i = 3, j = 3 takes d[1][1] + 1 = 1, where single-letter edits alone
  // give 2.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string join_words(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

}  // namespace

SecretString phrase_from_seed(const SecretBytes& seed) {
  if (seed.size() != RECOVERY_SEED_BYTES) {
    throw WalletError("a recovery phrase needs a seed of " + std::to_string(RECOVERY_SEED_BYTES) + " bytes");
  }
  SecretBytes bits(PHRASE_BYTES);
  std::copy(seed.data(), seed.data() + seed.size(), bits.data());
  bits.data()[RECOVERY_SEED_BYTES] = checksum_byte(seed.data());
  SecretString phrase;
  phrase.str().reserve(RECOVERY_PHRASE_WORDS * 9);  // the longest word has 8 letters: no reallocated copies
  for (std::size_t word = 0; word < RECOVERY_PHRASE_WORDS; ++word) {
    if (word != 0) phrase.str() += ' ';
    phrase.str() += english_word(word_index(bits, word));
  }
  return phrase;
}

namespace {

// The seed bits and the checksum byte that phrase's words encode.
SecretBytes phrase_bits(std::string_view phrase) {
  // Must outlive words, whose views point into it.
  SecretString lowered;
  const std::vector<std::string_view> words = split_words(phrase, lowered);
  if (words.size() != RECOVERY_PHRASE_WORDS) {
    throw WalletError("the recovery phrase has " + std::to_string(words.size()) + " words, not " +
                      std::to_string(RECOVERY_PHRASE_WORDS));
  }
  SecretBytes bits(PHRASE_BYTES);
  for (std::size_t word = 0; word < words.size(); ++word) {
    const std::optional<unsigned> index = find_word(words[word]);
    if (!index) {
      // The position counts from 1, and the message names list words near the typed one rather
      // than the typed text.
      throw WalletError(
          "word " + std::to_string(word + 1) +
          " of the recovery phrase is not in the word list (closest: " + join_words(closest_words(words[word])) + ")");
    }
    put_word_index(bits, word, *index);
  }
  return bits;
}

bool checksum_matches(const SecretBytes& bits) {
  return checksum_byte(bits.data()) == bits.data()[RECOVERY_SEED_BYTES];
}

}  // namespace

bool phrase_checksum_matches(std::string_view phrase) { return checksum_matches(phrase_bits(phrase)); }

SecretBytes seed_from_phrase(std::string_view phrase) {
  const SecretBytes bits = phrase_bits(phrase);
  if (!checksum_matches(bits)) {
    throw WalletError("the recovery phrase's checksum does not match: a word is wrong or out of order");
  }
  SecretBytes seed(RECOVERY_SEED_BYTES);
  // The last byte of bits is the checksum, so it is left behind.
  std::copy(bits.data(), bits.data() + RECOVERY_SEED_BYTES, seed.data());
  return seed;
}

bool in_word_list(std::string_view word) { return find_word(word).has_value(); }

// Sorts indexes by a distance computed once per list word; the stable sort over ascending indexes
// is what keeps ties in list order. A count above the list size returns the whole list. Case is
// not folded, so a capital letter counts as a change.
std::vector<std::string_view> closest_words(std::string_view word, std::size_t count) {
  std::vector<std::size_t> distance(WORD_LIST_SIZE);
  for (std::size_t k = 0; k < WORD_LIST_SIZE; ++k) distance[k] = edit_distance(word, english_word(k));
  std::vector<std::size_t> order(WORD_LIST_SIZE);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return distance[a] < distance[b]; });
  std::vector<std::string_view> nearest;
  for (std::size_t k = 0; k < std::min(count, order.size()); ++k) nearest.push_back(english_word(order[k]));
  return nearest;
}

}  // namespace talvorn
