// The generic bech32m codec against BIP 350's own test vectors, the ones
// that do not depend on Bitcoin's address rules, decoded with the length
// limit raised as the wallet's addresses need.

#include "common/bech32m.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"
#include "common/hex.h"
#include "common/text.h"

namespace talvorn {
namespace {

// Drives bech32m_decode and bech32m_encode with fixed strings and checks the fault, prefix, values
// and positions that come back. Accepted strings are encoded again and must give the same text in
// lower case; refused ones must give the expected fault and no values. The witness program cases
// carry decoded values on through regroup_5_to_8 and back through regroup_8_to_5. The limit counts
// the whole string: prefix, separator, data and the six checksum characters.
constexpr std::size_t BIP173_LIMIT = 90;

// Two of the vectors are exactly 90 characters long, so the limit is shown to be inclusive: the
// one starting "an83" has a prefix of 83, one separator and a checksum of 6.
TEST(Bech32mTest, DecodesTheValidVectorsAndEncodesThemBack) {
  const std::string valid[] = {
      "A1LQFN3A",
      "a1lqfn3a",
      "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6",
      "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx",
      "11llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllludsr8",
      "split1checkupstagehandshakeupstreamerranterredcaperredlc445v",
      "?1v759aa",
  };
  for (const std::string& text : valid) {
    SCOPED_TRACE(text);
    // The larger limit must only admit longer strings; a string that fits in 90 has to decode the
    // same under both.
    for (const std::size_t limit : {BIP173_LIMIT, BECH32M_MAX_LENGTH}) {
      const Bech32mDecoded decoded = bech32m_decode(text, limit);
      ASSERT_EQ(decoded.fault, Bech32mFault::NONE);
      // The decoder returns the prefix in lower case and the values without their checksum, so the
      // encoder has to compute the checksum anew. "A1LQFN3A" therefore comes back as "a1lqfn3a".
      EXPECT_EQ(bech32m_encode(decoded.prefix, decoded.values), ascii_lower(text));
    }
  }
  // The values of one vector, as BIP 350 lists them.
  const Bech32mDecoded abcdef = bech32m_decode("abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx", BIP173_LIMIT);
  std::vector<std::uint8_t> descending;
  // In the bech32 alphabet 'l' stands for 31, '7' for 30 and so on down to 'q' for 0, so the 32
  // characters before the checksum "zd3ryx" use each value once. The counter is signed because an
  // unsigned one would never fall below zero and end the loop.
  for (int v = 31; v >= 0; --v) descending.push_back(static_cast<std::uint8_t>(v));
  EXPECT_EQ(abcdef.prefix, "abcdef");
  EXPECT_EQ(abcdef.values, descending);
}

// Positions count from 0 over the whole string, prefix and separator included: in "y1b0jsk6g" the
// 'b', which the alphabet lacks, is at 2. An empty list means that the fault concerns the string
// as a whole.
TEST(Bech32mTest, RefusesTheInvalidVectorsForTheirReason) {
  struct Case {
    std::string text;
    std::size_t limit;
    Bech32mFault fault;
    std::vector<std::size_t> positions;
  };
  // 84 characters of prefix, the separator and 6 of checksum make 91, one more than BIP173_LIMIT.
  const std::string long84 =
      "an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pts4";
  // The first three literals are split after the hex escape because an escape takes in every hex
  // digit that follows: the separator '1' would otherwise become part of the character's code.
  const Case cases[] = {
      {"\x20"
       "1xj0phk",
       BIP173_LIMIT,
       Bech32mFault::PREFIX_CHARACTER,
       {0}},
      {"\x7f"
       "1g6xzxy",
       BIP173_LIMIT,
       Bech32mFault::PREFIX_CHARACTER,
       {0}},
      {"\x80"
       "1vctc34",
       BIP173_LIMIT,
       Bech32mFault::PREFIX_CHARACTER,
       {0}},
      {long84, BIP173_LIMIT, Bech32mFault::TOO_LONG, {}},
      {"qyrz8wqd2c9m", BIP173_LIMIT, Bech32mFault::NO_SEPARATOR, {}},
      {"1qyrz8wqd2c9m", BIP173_LIMIT, Bech32mFault::EMPTY_PREFIX, {}},
      {"y1b0jsk6g", BIP173_LIMIT, Bech32mFault::DATA_CHARACTER, {2}},
      {"lt1igcx5c0", BIP173_LIMIT, Bech32mFault::DATA_CHARACTER, {3}},
      {"in1muywd", BIP173_LIMIT, Bech32mFault::TOO_SHORT, {}},
      {"mm1crxm3i", BIP173_LIMIT, Bech32mFault::DATA_CHARACTER, {8}},
      {"au1s5cgom", BIP173_LIMIT, Bech32mFault::DATA_CHARACTER, {7}},
      {"M1VUXWEZ", BIP173_LIMIT, Bech32mFault::CHECKSUM, {}},
      {"16plkw9", BIP173_LIMIT, Bech32mFault::EMPTY_PREFIX, {}},
      {"1p2gdwpf", BIP173_LIMIT, Bech32mFault::EMPTY_PREFIX, {}},
      // From the segregated witness list, those whose reason is the encoding:
      // bech32 strings, and characters and case.
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqh2y7hd",
       BECH32M_MAX_LENGTH,
       Bech32mFault::CHECKSUM,
       {}},
      {"BC1S0XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ54WELL",
       BECH32M_MAX_LENGTH,
       Bech32mFault::CHECKSUM,
       {}},
      {"bc1p38j9r5y49hruaue7wxjce0updqjuyyx0kh56v8s25huc6995vvpql3jow4",
       BECH32M_MAX_LENGTH,
       Bech32mFault::DATA_CHARACTER,
       {59}},
      {"tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq47Zagq",
       BECH32M_MAX_LENGTH,
       Bech32mFault::MIXED_CASE,
       {58}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Bech32mDecoded decoded = bech32m_decode(c.text, c.limit);
    EXPECT_EQ(decoded.fault, c.fault);
    // The table's empty lists for checksum faults are placeholders, not expectations, so positions
    // are compared only for the other faults, where an empty list must match too.
    if (c.fault != Bech32mFault::CHECKSUM) {
      EXPECT_EQ(decoded.positions, c.positions);
    }
    // Whatever the fault, a caller that overlooks it finds no data to use.
    EXPECT_TRUE(decoded.values.empty());
  }
  // Only BIP 173's limit made this one invalid.
  EXPECT_EQ(bech32m_decode(long84, BECH32M_MAX_LENGTH).fault, Bech32mFault::NONE);
}

// The witness programs of BIP 350's bech32m addresses: the values after the
// version, regrouped into bytes, are the scriptPubKey after its two bytes.
TEST(Bech32mTest, RegroupsTheWitnessProgramsOfTheAddressVectors) {
  struct Case {
    std::string text;
    std::uint8_t version;
    std::string script;
  };
  const Case cases[] = {
      {"bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y", 1,
       "5128751e76e8199196d454941c45d1b3a323f1433bd6751e76e8199196d454941c45d1b3a323f1433bd6"},
      {"BC1SW50QGDZ25J", 16, "6002751e"},
      {"bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs", 2, "5210751e76e8199196d454941c45d1b3a323"},
      {"tb1pqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesf3hn0c", 1,
       "5120000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433"},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0", 1,
       "512079be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Bech32mDecoded decoded = bech32m_decode(c.text, BIP173_LIMIT);
    ASSERT_EQ(decoded.fault, Bech32mFault::NONE);
    // Guards both the read of values[0] and the begin() + 1 below, which need at least one value.
    ASSERT_FALSE(decoded.values.empty());
    EXPECT_EQ(decoded.values[0], c.version);
    // The version is a 5-bit value of its own and not part of the program's bit stream; left in,
    // it would shift every byte after it.
    const std::vector<std::uint8_t> program(decoded.values.begin() + 1, decoded.values.end());
    const auto bytes = regroup_5_to_8(program);
    ASSERT_TRUE(bytes.has_value());
    // Two bytes are four hex digits, hence substr(4). For "BC1SW50QGDZ25J", 'S' is version 16 and
    // "W50Q" is 14, 20, 15, 0: 20 bits, which give the bytes 75 1e and four zero bits of padding.
    EXPECT_EQ(hex_encode(*bytes), c.script.substr(4));
    EXPECT_EQ(regroup_8_to_5(*bytes), program);
  }
  // More than 4 bits of padding, and padding that is not zero.
  for (const std::string text : {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v07qwwzcrf",
                                 "tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vpggkg4j"}) {
    SCOPED_TRACE(text);
    const Bech32mDecoded decoded = bech32m_decode(text, BIP173_LIMIT);
    ASSERT_EQ(decoded.fault, Bech32mFault::NONE);
    // The strings themselves decode, since padding is judged only when regrouping. The first has
    // 54 values after the version, 270 bits, which is 33 bytes and 6 bits left over; the second
    // has 52, whose last value 1 sets a padding bit.
    EXPECT_FALSE(regroup_5_to_8(std::vector<std::uint8_t>(decoded.values.begin() + 1, decoded.values.end())));
  }
}

TEST(Bech32mTest, AnExpectedPrefixFixesTheSeparator) {
  const std::string text = bech32m_encode("tvn", std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(bech32m_decode(text, BIP173_LIMIT, "tvn").fault, Bech32mFault::NONE);
  EXPECT_EQ(bech32m_decode(ascii_upper(text), BIP173_LIMIT, "tvn").prefix, "tvn");
  EXPECT_EQ(bech32m_decode(text, BIP173_LIMIT, "tv").fault, Bech32mFault::WRONG_PREFIX);
  EXPECT_EQ(bech32m_decode("bc1qqqqqq", BIP173_LIMIT, "tvn").fault, Bech32mFault::WRONG_PREFIX);
  // A '1' typed among the data: without the prefix it would move the
  // separator, with it it is a character out of place.
  std::string stray = text;
  // The text is "tvn1pzr" and six checksum characters, so index 6 is the last data character. With
  // "tvn" expected, the separator stays at 3. Without it the last '1' wins: the prefix becomes
  // "tvn1pz", exactly six characters remain as a checksum, and the fault is CHECKSUM.
  stray[6] = '1';
  const Bech32mDecoded decoded = bech32m_decode(stray, BIP173_LIMIT, "tvn");
  EXPECT_EQ(decoded.fault, Bech32mFault::DATA_CHARACTER);
  EXPECT_EQ(decoded.positions, std::vector<std::size_t>{6});
  EXPECT_EQ(bech32m_decode(stray, BIP173_LIMIT).fault, Bech32mFault::CHECKSUM);
}

TEST(Bech32mTest, EncoderRefusesWhatNoStringCanHold) {
  // 0 and 31 are the ends of the 5-bit range, so in the first three calls only the prefix can be
  // the cause of the throw.
  const std::vector<std::uint8_t> values = {0, 31};
  EXPECT_THROW(bech32m_encode("", values), WalletError);
  EXPECT_THROW(bech32m_encode("TVN", values), WalletError);
  EXPECT_THROW(bech32m_encode("t n", values), WalletError);
  EXPECT_THROW(bech32m_encode("tvn", std::vector<std::uint8_t>{32}), WalletError);
}

}  // namespace
}  // namespace talvorn
