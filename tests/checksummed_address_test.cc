// The checksummed form of an address: known answers from an independent
// encoder, the message for each kind of mistake, and every single mistyped
// character and every swap of neighbours of one address refused.

#include "storage/checksummed_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bech32m.h"
#include "common/errors.h"
#include "common/text.h"
#include "support/records.h"

namespace talvorn {
namespace {

using test_support::checksummed_vectors;
using test_support::ChecksummedVector;

// What address_from_checksummed says of text: its message, or "" when it
// takes it.
std::string refusal(const std::string& text) {
  try {
    address_from_checksummed(text, "recipient address");
    return "";
  } catch (const WalletError& e) {
    return e.what();
  }
}

const std::string& pattern() { return checksummed_vectors().back().checksummed; }

TEST(ChecksummedAddressTest, MatchesTheIndependentEncoderBothWays) {
  for (const ChecksummedVector& v : checksummed_vectors()) {
    SCOPED_TRACE(v.hex);
    EXPECT_EQ(v.checksummed.size(), CHECKSUMMED_ADDRESS_LENGTH);
    EXPECT_EQ(checksummed_address(v.hex), v.checksummed);
    EXPECT_EQ(checksummed_address(ascii_upper(v.hex)), v.checksummed);
    EXPECT_EQ(address_from_checksummed(v.checksummed, "recipient address"), v.hex);
    EXPECT_EQ(address_from_checksummed(ascii_upper(v.checksummed), "recipient address"), v.hex);
  }
  EXPECT_THROW(checksummed_address(std::string(126, 'a')), WalletError);
  EXPECT_THROW(checksummed_address(std::string(128, 'g')), WalletError);
}

TEST(ChecksummedAddressTest, WhatCountsAsEachForm) {
  EXPECT_TRUE(looks_checksummed("tvn1"));
  EXPECT_TRUE(looks_checksummed("TVN1x"));
  EXPECT_TRUE(looks_checksummed("tVn1x"));
  EXPECT_FALSE(looks_checksummed("tvn"));
  EXPECT_FALSE(looks_checksummed("tvnl"));
  EXPECT_FALSE(looks_checksummed(test_support::PATTERN_ADDRESS));
  EXPECT_TRUE(is_address_hex(test_support::PATTERN_ADDRESS));
  EXPECT_FALSE(is_address_hex(ascii_upper(test_support::PATTERN_ADDRESS)));
  EXPECT_FALSE(is_address_hex(std::string(test_support::PATTERN_ADDRESS).substr(1)));
  EXPECT_FALSE(is_address_hex(pattern()));
}

TEST(ChecksummedAddressTest, SaysWhatIsWrongAndWhere) {
  // replace, not operator[]: GCC's -O3 otherwise takes the string for its
  // 32-byte small buffer and warns of an overflow that cannot happen.
  auto changed = [](std::string text, std::size_t at, char c) {
    text.replace(at, 1, 1, c);
    return text;
  };
  std::string swapped = pattern();
  std::swap(swapped[40], swapped[41]);
  // 103 values whose last one leaves a padding bit set.
  std::vector<std::uint8_t> padded(103, 0);
  padded.back() = 1;
  const std::string bad_padding = bech32m_encode("tvn", padded);
  struct Case {
    const char* name;
    std::string text;
    std::string problem;
  };
  const Case cases[] = {
      {"wrong prefix", "tvm1" + pattern().substr(4), "does not begin with tvn1"},
      {"a character left out", pattern().substr(0, 112), "is 112 characters long, where a checksummed address has 113"},
      {"a character typed twice", pattern() + "9", "is 114 characters long, where a checksummed address has 113"},
      {"only the prefix", "tvn1", "is 4 characters long, where a checksummed address has 113"},
      {"a letter outside the form", changed(pattern(), 49, 'b'),
       "invalid character 'b' at position 50 (after tvn1 the form has no 1, b, i or o)"},
      {"a second separator", changed(pattern(), 9, '1'),
       "invalid character '1' at position 10 (after tvn1 the form has no 1, b, i or o)"},
      {"a line break", changed(pattern(), 112, '\n'),
       "invalid character '\\x0a' at position 113 (after tvn1 the form has no 1, b, i or o)"},
      {"mixed case", changed(pattern(), 30, 'L'),
       "mixes upper and lower case (from position 31); write it in one case"},
      // The two mistakes that docs/ADDRESS.md shows.
      {"one character mistyped", changed(pattern(), 20, 's'),
       "checksum does not match (a character is mistyped near position 21)"},
      {"two neighbours swapped", swapped,
       "checksum does not match (the characters at position 41 and 42 may be swapped)"},
      {"a mistyped checksum character", changed(pattern(), 112, pattern()[112] == 'q' ? 'p' : 'q'),
       "checksum does not match (a character is mistyped near position 113)"},
      {"two characters mistyped far apart", changed(changed(pattern(), 10, 'q'), 90, 'q'),
       "checksum does not match (check every character)"},
      {"padding that is not zero", bad_padding, "does not hold a 64-byte address (non-zero padding)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown;
    for (char ch : c.text) shown += ch == '\n' ? std::string("\\x0a") : std::string(1, ch);
    EXPECT_EQ(refusal(c.text), "recipient address " + shown + ": " + c.problem);
  }
}

// Every character of the pattern address replaced in turn by every other
// character the form could hold, and every pair of different neighbours
// swapped: none is taken, and within the data the message names the place.
TEST(ChecksummedAddressTest, EverySubstitutionAndAdjacentSwapIsRefused) {
  const std::string alphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l1";
  const std::size_t data_start = CHECKSUMMED_ADDRESS_PREFIX.size() + 1;
  std::size_t tried = 0;
  for (std::size_t i = 0; i < pattern().size(); ++i) {
    for (char c : alphabet) {
      if (c == pattern()[i]) continue;
      std::string text = pattern();
      text[i] = c;
      const std::string why = refusal(text);
      ASSERT_NE(why, "") << "taken: " << text;
      if (i >= data_start && c != '1') {
        ASSERT_NE(why.find("near position " + std::to_string(i + 1) + ")"), std::string::npos) << why;
      }
      ++tried;
    }
  }
  for (std::size_t i = 0; i + 1 < pattern().size(); ++i) {
    if (pattern()[i] == pattern()[i + 1]) continue;
    std::string text = pattern();
    std::swap(text[i], text[i + 1]);
    const std::string why = refusal(text);
    ASSERT_NE(why, "") << "taken: " << text;
    if (i >= data_start) {
      ASSERT_NE(why.find("at position " + std::to_string(i + 1) + " and " + std::to_string(i + 2) + " may be swapped"),
                std::string::npos)
          << why;
    }
    ++tried;
  }
  EXPECT_GT(tried, 113u * 31);
}

}  // namespace
}  // namespace talvorn
