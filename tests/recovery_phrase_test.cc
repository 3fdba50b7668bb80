// The recovery phrase encoding: the embedded word list, the standard
// 256-bit examples of the word-list rule, and every way a phrase typed by a
// person is refused.

#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <array>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/hex.h"
#include "storage/recovery_phrase.h"
#include "storage/word_list.h"

namespace talvorn {
namespace {

// Seeds travel through these tests as hex text, so that a mismatch prints something readable;
// seed_of_hex and hex_of convert at the edges of the code under test. The word list is pinned
// first, since the encoding rests on its text and order. Known pairs then go through both
// directions, and altered forms of one fixed phrase show what is tolerated and what is refused.
// The refusals come back as message text through refusal.
SecretBytes seed_of_hex(const std::string& hex) {
  const std::vector<std::uint8_t> bytes = hex_decode(hex);
  SecretBytes seed(bytes.size());
  std::copy(bytes.begin(), bytes.end(), seed.data());
  return seed;
}

std::string hex_of(const SecretBytes& seed) { return hex_encode({seed.data(), seed.size()}); }

// Returns "accepted" when nothing is thrown, which matches none of the expected messages, so a
// phrase let through by mistake shows up as a plain text mismatch. An exception other than
// WalletError passes through and fails the test.
std::string refusal(const std::string& phrase) {
  try {
    seed_from_phrase(phrase);
  } catch (const WalletError& e) {
    return e.what();
  }
  return "accepted";
}

const std::string HAMSTER =
    "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis maple "
    "dilemma loan word shrug inflict delay length";
const std::string HAMSTER_SEED = "68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c";

TEST(WordListTest, IsTheStandardEnglishList) {
  // The words are joined in index order with a line feed after each one, the last included, so the
  // digest changes if a word is altered, added, dropped or moved.
  std::string joined;
  std::vector<std::string_view> words;
  for (std::size_t k = 0; k < WORD_LIST_SIZE; ++k) {
    words.push_back(english_word(k));
    joined += words.back();
    joined += '\n';
  }
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, joined.size(), reinterpret_cast<const std::uint8_t*>(joined.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest;
  sha256_digest(&ctx, digest.size(), digest.data());
  EXPECT_EQ(hex_encode(digest), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));  // lookups search it
}

TEST(RecoveryPhraseTest, EncodesTheStandardExamples) {
  const std::string abandon = [] {
    std::string out;
    for (int k = 0; k < 23; ++k) out += "abandon ";
    return out + "art";
  }();
  const std::string zoo = [] {
    std::string out;
    for (int k = 0; k < 23; ++k) out += "zoo ";
    return out + "vote";
  }();
  // A word stands for 11 bits, and 24 words make 264: the 256 of the seed and 8 of checksum. A
  // seed of one repeated byte thus repeats its words every 88 bits, or 8 words. In the 7f case the
  // third round ends in "title" where the others have "useful", because the last word carries the
  // checksum.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(64, '0'), abandon},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
       "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
       "winner thank year wave sausage worth title"},
      {"8080808080808080808080808080808080808080808080808080808080808080",
       "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid "
       "letter advice cage absurd amount doctor acoustic bless"},
      {std::string(64, 'f'), zoo},
      {HAMSTER_SEED, HAMSTER},
  };
  for (const auto& [seed, phrase] : cases) {
    SCOPED_TRACE(seed);
    EXPECT_EQ(phrase_from_seed(seed_of_hex(seed)).str(), phrase);
    EXPECT_EQ(hex_of(seed_from_phrase(phrase)), seed);
  }
}

TEST(RecoveryPhraseTest, AcceptsAnyWhitespaceAndAnyCase) {
  // Cutting at the first " private" keeps the 22 words after "hamster diagram"; the phrase has a
  // second "private" further on. The line feed followed by that space also gives a run of two
  // separators.
  std::string typed = "  HAMSTER\tDiagram\n" + HAMSTER.substr(HAMSTER.find(" private")) + " \r\n";
  typed.replace(typed.find(" meat"), 5, "\v\fMeAt");
  EXPECT_EQ(hex_of(seed_from_phrase(typed)), HAMSTER_SEED);
}

TEST(RecoveryPhraseTest, RefusesWhatIsNotTheWalletsPhrase) {
  const std::string checksum = "the recovery phrase's checksum does not match: a word is wrong or out of order";
  // Both words are in the list, so looking them up succeeds and just the checksum can tell that
  // their order is wrong. The same goes for "lens" in place of "length" below.
  const std::string swapped = "diagram hamster" + HAMSTER.substr(HAMSTER.find(" private"));
  std::string changed = HAMSTER;
  changed.replace(changed.rfind("length"), 6, "lens");
  const struct {
    std::string name, phrase, error;
  } cases[] = {
      {"empty", "", "the recovery phrase has 0 words, not 24"},
      {"23 words", HAMSTER.substr(0, HAMSTER.rfind(' ')), "the recovery phrase has 23 words, not 24"},
      {"25 words", HAMSTER + " length", "the recovery phrase has 25 words, not 24"},
      {"unknown word", "hamster diagramm" + HAMSTER.substr(HAMSTER.find(" private")),
       "word 2 of the recovery phrase is not in the word list (closest: diagram, diary, disagree)"},
      {"a number", HAMSTER.substr(0, HAMSTER.rfind(' ')) + " 7",
       "word 24 of the recovery phrase is not in the word list (closest: "},
      {"wrong last word", changed, checksum},
      {"swapped pair", swapped, checksum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison covers as many characters as the expected text has. For the word "7" that
    // text stops after "closest: ", which leaves the suggestions open.
    EXPECT_EQ(refusal(c.phrase).substr(0, c.error.size()), c.error);
  }
}

TEST(RecoveryPhraseTest, HintsTheNearestWordsForCommonSlips) {
  // front() needs a list that is not empty, so these lines also rely on a misspelling getting at
  // least one suggestion.
  EXPECT_EQ(closest_words("hmaster").front(), "hamster");  // two letters swapped
  EXPECT_EQ(closest_words("tenis").front(), "tennis");     // a letter dropped
  EXPECT_EQ(closest_words("abandon", 1), (std::vector<std::string_view>{"abandon"}));
}

}  // namespace
}  // namespace talvorn
