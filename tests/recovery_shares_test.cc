// Recovery shares (SLIP-39): the embedded word list, every official vector
// through the wallet's reader, the wallet's own splits put together again
// from each subset, and each way a set of shares is refused.

#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/hex.h"
#include "storage/recovery_share.h"
#include "storage/recovery_shares.h"
#include "storage/share_word_list.h"

namespace talvorn {
namespace {

// Splits a fixed 32-byte seed into word shares from a repeatable byte stream, joins them again and
// compares the results as hex. split feeds seed and counting_random to make_shares, and its
// strings go back through texts into combine_shares. refusal turns a WalletError into its text, so
// a test can check the reason and not just the failure. The vectors read from JSON check the
// reader without relying on the wallet's own splitting. No changing state passes between tests:
// the seed is constant and each split starts its own counter.
std::string hex_of(const SecretBytes& bytes) { return hex_encode({bytes.data(), bytes.size()}); }

SecretBytes bytes_of_hex(const std::string& hex) {
  const std::vector<std::uint8_t> bytes = hex_decode(hex);
  SecretBytes out(bytes.size());
  std::copy(bytes.begin(), bytes.end(), out.data());
  return out;
}

// Reproducible draws for the splits: byte k of the stream is (k + start) * 37 + 11.
RandomBytes counting_random(unsigned start = 0) {
  // The counter is held by shared pointer, so copies of the returned function continue one stream
  // instead of each starting over.
  auto next = std::make_shared<unsigned>(start);
  return [next](std::size_t size) {
    SecretBytes out(size);
    // The cast keeps the low eight bits: from start 0 the bytes are 11, 48, 85, and at k = 7 the
    // sum 270 becomes 14.
    for (std::size_t k = 0; k < size; ++k) out.data()[k] = static_cast<std::uint8_t>((*next)++ * 37 + 11);
    return out;
  };
}

std::vector<SecretString> texts(const std::vector<std::string>& words) {
  std::vector<SecretString> out;
  for (const std::string& w : words) out.emplace_back(w);
  return out;
}

// Gives the WalletError's text, or "accepted" when the set combines, which matches no expected
// reason and so fails the caller's check. An exception of another type passes through and fails
// the test.
std::string refusal(const std::vector<std::string>& shares, std::string_view passphrase = "") {
  try {
    combine_shares(texts(shares), passphrase);
  } catch (const WalletError& e) {
    return e.what();
  }
  return "accepted";
}

const SecretBytes& seed() {
  static const SecretBytes SEED = bytes_of_hex("68ab5ba635ac220d650dbbdf7a362d1d93b6929f2e4f828da0b4fd3380f336f3");
  return SEED;
}

// Equal draws_from values replay the same stream, so a test can make the same split twice; another
// value shifts the stream and gives a different set.
std::vector<std::string> split(ShareScheme scheme, unsigned draws_from = 0) {
  std::vector<std::string> out;
  for (const SecretString& share : make_shares(seed(), scheme, "", counting_random(draws_from))) {
    out.emplace_back(share.str());
  }
  return out;
}

TEST(ShareWordListTest, IsSlip39sList) {
  std::string joined;
  std::vector<std::string_view> words;
  for (std::size_t k = 0; k < SHARE_WORD_LIST_SIZE; ++k) {
    words.push_back(share_word(k));
    joined += words.back();
    // The line feed also follows the last word, and the digest below depends on it.
    joined += '\n';
  }
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, joined.size(), reinterpret_cast<const std::uint8_t*>(joined.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest;
  sha256_digest(&ctx, digest.size(), digest.data());
  // The digest pins spelling, order and word count together, so any edit to the embedded list
  // shows up here.
  EXPECT_EQ(hex_encode(digest), "bcc4555340332d169718aed8bf31dd9d5248cb7da6e5d355140ef4f1e601eec3");
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));  // lookups search it
  EXPECT_EQ(share_word_index("academic"), 0U);
  EXPECT_EQ(share_word_index("zero"), 1023U);
  EXPECT_EQ(share_word_index("zebra"), std::nullopt);
  // The third letter already differs from "academic", so no word is offered, while "academy"
  // departs from it only after "academ" and is resolved.
  EXPECT_EQ(share_word_by_prefix("acxdemic"), std::nullopt);
  EXPECT_EQ(share_word_by_prefix("academy"), "academic");
}

// The reason the wallet's reader gives for each kind of invalid vector: its
// own message for each, not just a refusal.
std::string expected_reason(const std::string& description) {
  const std::vector<std::pair<std::string, std::string>> reasons = {
      {"invalid checksum", "checksum does not match"},
      {"invalid padding", "padding bits are not zero"},
      {"Basic sharing 2-of-3", "too few shares: 1 given, 2 needed"},
      {"different identifiers", "is from another set than share 1"},
      {"different iteration exponents", "is from another set than share 1"},
      {"mismatching group thresholds", "it names other groups"},
      {"mismatching group counts", "it names other groups"},
      {"greater group threshold than group counts", "group threshold is above its group count"},
      {"duplicate member indices", "repeats share 1"},
      {"mismatching member thresholds", "ask for different numbers of shares"},
      {"invalid digest", "their digest does not match"},
      {"Insufficient number of groups", "groups needed have all the shares they need"},
      {"insufficient number of members", "groups needed have all the shares they need"},
      {"insufficient length", "has 19 words, which no share has"},
      {"invalid master secret length", "has 21 words, which no share has"},
  };
  // The first row whose text occurs in the description wins, and the search is case-sensitive. A
  // new row must not be a fragment of a description meant for a later one.
  for (const auto& [what, reason] : reasons) {
    if (description.find(what) != std::string::npos) return reason;
  }
  // An empty string would be found in every refusal and let an unknown vector pass; this text
  // makes the check fail and names the vector.
  return "(no reason known for: " + description + ")";
}

TEST(RecoverySharesTest, ReadsEveryOfficialVector) {
  std::ifstream in(std::string(TALVORN_SOURCE_DIR) + "/tests/data/slip39-vectors.json");
  ASSERT_TRUE(in) << "tests/data/slip39-vectors.json";
  const nlohmann::json vectors = nlohmann::json::parse(in);
  // An exact count keeps a shortened or emptied file from passing with few or no vectors tried.
  ASSERT_EQ(vectors.size(), 45U);
  for (const auto& vector : vectors) {
    const std::string description = vector[0];
    const std::vector<std::string> shares = vector[1];
    const std::string secret = vector[2];
    SCOPED_TRACE(description);
    // Each entry is description, shares, secret; an empty secret marks a set that must be refused.
    if (secret.empty()) {
      EXPECT_NE(refusal(shares, "TREZOR").find(expected_reason(description)), std::string::npos)
          << refusal(shares, "TREZOR");
    } else {
      EXPECT_EQ(hex_of(combine_shares(texts(shares), "TREZOR")), secret);
    }
  }
}

TEST(RecoverySharesTest, APassphraseChangesTheSecretAndNothingSaysSo) {
  // Vector 4: the 2-of-3 set, without TREZOR.
  const std::vector<std::string> shares = {
      "shadow pistol academic always adequate wildlife fancy gross oasis cylinder mustang wrist rescue view short "
      "owner flip making coding armed",
      "shadow pistol academic acid actress prayer class unknown daughter sweater depict flip twice unkind craft early "
      "superior advocate guest smoking"};
  EXPECT_EQ(hex_of(combine_shares(texts(shares), "TREZOR")), "b43ceb7e57a0ea8766221624d01b0864");
  // The digest inside a SLIP-39 set covers the encrypted secret, not the passphrase. Combining
  // therefore has to return some other secret here; a thrown error would fail the test.
  EXPECT_NE(hex_of(combine_shares(texts(shares), "")), "b43ceb7e57a0ea8766221624d01b0864");
}

// Every subset of shares of the given size.
std::vector<std::vector<std::string>> subsets(const std::vector<std::string>& shares, std::size_t size) {
  std::vector<std::vector<std::string>> out;
  // Each mask is one choice of shares, with bit k standing for shares[k]. Five shares give 32
  // masks, of which 10 have three bits set. The work doubles with each share, and the shift needs
  // fewer than 32 of them.
  for (unsigned mask = 0; mask < (1U << shares.size()); ++mask) {
    if (static_cast<std::size_t>(__builtin_popcount(mask)) != size) continue;
    std::vector<std::string> subset;
    for (std::size_t k = 0; k < shares.size(); ++k) {
      // The shift binds tighter than the &, so this tests bit k: mask 5 picks shares 0 and 2.
      // Shares keep their original order.
      if ((mask >> k & 1U) != 0) subset.push_back(shares[k]);
    }
    out.push_back(subset);
  }
  return out;
}

TEST(RecoverySharesTest, AnyThresholdOfTheWalletsSharesGivesTheSeedBack) {
  for (const ShareScheme scheme : {ShareScheme{2, 3}, ShareScheme{3, 5}, ShareScheme{16, 16}}) {
    SCOPED_TRACE(std::to_string(scheme.threshold) + "-of-" + std::to_string(scheme.count));
    const std::vector<std::string> shares = split(scheme);
    ASSERT_EQ(shares.size(), scheme.count);
    for (const std::string& share : shares) {
      EXPECT_EQ(count_words(share), SHARE_WORDS_FOR_32_BYTES);
      const RecoveryShare read = share_from_words(share, "share");
      EXPECT_TRUE(read.extendable);
      EXPECT_EQ(read.iteration_exponent, SHARE_ITERATION_EXPONENT);
      EXPECT_EQ(read.member_threshold, scheme.threshold);
      EXPECT_EQ(read.group_count, 1U);
    }
    // The full set is also the only subset that reaches this threshold, and listing subsets of 16
    // shares would walk 65536 masks.
    if (scheme.count > 5) continue;  // 16-of-16 once, as a whole, below
    for (const auto& subset : subsets(shares, scheme.threshold))
      EXPECT_EQ(hex_of(combine_shares(texts(subset), "")), hex_of(seed()));
    // One share short must always be refused: three single shares for 2-of-3, ten pairs for
    // 3-of-5.
    for (const auto& subset : subsets(shares, scheme.threshold - 1)) {
      EXPECT_NE(refusal(subset).find("too few shares"), std::string::npos) << refusal(subset);
    }
    // All of them: those beyond the threshold are checked, not ignored.
    EXPECT_EQ(hex_of(combine_shares(texts(shares), "")), hex_of(seed()));
  }
  EXPECT_EQ(hex_of(combine_shares(texts(split({16, 16})), "")), hex_of(seed()));
}

TEST(RecoverySharesTest, EachFaultOfASetHasItsOwnMessage) {
  const std::vector<std::string> shares = split({2, 3});
  const std::vector<std::string> other_set = split({2, 3}, 1);  // another identifier
  std::string mistyped = shares[1];
  // Both substitutes are in the word list, so the checksum has to catch the change, not the word
  // lookup. The choice between them ensures that the last word really changes.
  mistyped.replace(mistyped.rfind(' ') + 1, std::string::npos, mistyped.ends_with("zero") ? "academic" : "zero");
  std::string unknown = shares[1];
  unknown.replace(0, unknown.find(' '), "zzzz");
  // A share beyond the threshold that was altered, its checksum made anew:
  // the extra share must agree with the others.
  std::vector<std::string> altered_extra = {shares[0], shares[1], shares[2]};
  {
    RecoveryShare share = share_from_words(shares[2], "share");
    // One flipped bit leaves a well-formed share. The first two shares already meet the threshold,
    // so only comparing the third with them can reveal it.
    share.value.data()[5] ^= 1;
    altered_extra[2] = share_words(share).str();
  }
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{shares[0], other_set[1]},
       "share 2 is from another set than share 1: the shares of one set begin with the "
       "same two words"},
      {{shares[0], shares[0]}, "share 2 repeats share 1 (member 1 of the set): each share is given once"},
      {{shares[2]}, "too few shares: 1 given, 2 needed"},
      {{shares[0], mistyped}, "share 2's checksum does not match: a word is wrong or out of order"},
      {{shares[0], unknown}, "word 1 of share 2 is not in the share word list"},
      {{shares[0], shares[1].substr(0, shares[1].rfind(' '))}, "share 2 has 32 words, which no share has"},
      {altered_extra, "share 3 does not agree with the others"},
  };
  // Reasons are matched as part of the message, so text around them may change without breaking a
  // case.
  for (const auto& [set, reason] : cases) {
    EXPECT_NE(refusal(set).find(reason), std::string::npos) << refusal(set) << "\nexpected: " << reason;
  }
}

TEST(RecoverySharesTest, ReadsSharesAsPeopleTypeThem) {
  const std::vector<std::string> shares = split({2, 3});
  std::string shouted = shares[0];
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string spread = shares[2];
  for (char& c : spread) c = c == ' ' ? '\n' : c;
  // Shares 1 and 3 meet the threshold of two, so this succeeds only if upper case, outer blanks
  // and line feeds between words are all tolerated.
  EXPECT_EQ(hex_of(combine_shares(texts({"  " + shouted + "\t", spread}), "")), hex_of(seed()));
  // The second share is a single word, yet the spelling hint must still appear instead of a
  // complaint about its length alone.
  EXPECT_NE(refusal({shares[0], "academy"}).find("did you mean academic?"), std::string::npos);
}

TEST(RecoverySharesTest, SchemeIsKOfNWithinTheLimits) {
  for (const auto& [text, threshold, count] : std::vector<std::tuple<std::string, unsigned, unsigned>>{
           {"2-of-3", 2, 3}, {"3-of-5", 3, 5}, {"16-of-16", 16, 16}, {"2-of-2", 2, 2}}) {
    const std::optional<ShareScheme> scheme = parse_share_scheme(text);
    ASSERT_TRUE(scheme) << text;
    EXPECT_EQ(scheme->threshold, threshold) << text;
    EXPECT_EQ(scheme->count, count) << text;
  }
  // The refused texts cover a threshold of one, a threshold above the count, a count above 16, a
  // missing dash, a sign, absent or non-numeric numbers and a trailing blank. The whole text has
  // to match, not just its beginning.
  for (const std::string text : {"1-of-3", "4-of-3", "2-of-17", "2of3", "-2-of-3", "2-of-", "x-of-3", "2-of-3 ", ""}) {
    EXPECT_EQ(parse_share_scheme(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace talvorn
