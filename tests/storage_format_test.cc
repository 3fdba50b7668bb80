// The address commitment, the hex rule and the wallet file's text form.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/wallet_view.h"
#include "common/address.h"
#include "common/errors.h"
#include "common/hex.h"
#include "common/secret.h"
#include "common/text.h"
#include "storage/wallet_format.h"
#include "support/records.h"
#include "support/wallet_files.h"

namespace talvorn {
namespace {

using test_support::PATTERN_ADDRESS;
using test_support::pattern_public_key;
using test_support::pattern_record;
using test_support::pattern_wallet_text;
using test_support::replace;
using test_support::without_line;

// Holds the address derivation, the hex helpers and the wallet file's reader and writer to fixed
// answers. Most tests take the shared pattern key, record or wallet text, change one spot in it,
// and compare the result or the exact error. The hex rule is checked from several sides, because
// looks_like_hex(), hex_decode() and hex_decode_secret() have to agree on which texts are hex. The
// kind of error is part of what is tested: bad hex raises WalletError, while a number that cannot
// be converted or a byte outside ASCII raises ValueError.
TEST(AddressTest, KnownAnswers) {
  struct Case {
    std::string pubkey, scheme, address;
  } cases[] = {
      {pattern_public_key(), "ml-dsa-87", PATTERN_ADDRESS},
      {"00ff", "ml-dsa-87",
       "36eddbf340243e5c599a1198d5a804b82cf0226a2132b20ce984bf712abcfd91"
       "1451ecbc50aa1fab8473f15237d6f79b8cf2bce8b2b4b3a36729709c60d12588"},
      // Upper-case key digits are the same bytes; the scheme id is committed to.
      {"ABcd", "other",
       "0ef70abf5702a0a7c57a0ca71e9ab0049e165cf1cdf792f4ca3f890deaf42a54"
       "cd07ca11529785bf06cf54830d2dda8a93aaeab0de8163dadca158594ad170e0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme + " " + c.pubkey.substr(0, 8));
    EXPECT_EQ(derive_address(c.pubkey, c.scheme), c.address);
  }
}

// Each row has one fault, so the message can have only one cause. The empty scheme comes with a
// good key, and the bad keys come with a good scheme. Index 5183 is the last of the pattern key's
// 5184 digits.
TEST(AddressTest, RefusesBadInput) {
  struct Case {
    std::string pubkey, scheme, message;
  } cases[] = {
      {"00ff", "", "missing scheme_id"},
      {"", "ml-dsa-87", "invalid pubkey hex"},
      {"abc", "ml-dsa-87", "invalid pubkey hex"},
      {"0g", "ml-dsa-87", "invalid pubkey hex"},
      {"00 ff", "ml-dsa-87", "invalid pubkey hex"},
      // The key is decoded a few blocks at a time: a bad digit far into it,
      // or in its very last place, is still found.
      {pattern_public_key().replace(3000, 1, "g"), "ml-dsa-87", "invalid pubkey hex"},
      {pattern_public_key().replace(5183, 1, "x"), "ml-dsa-87", "invalid pubkey hex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.pubkey + "' '" + c.scheme + "'");
    try {
      derive_address(c.pubkey, c.scheme);
      ADD_FAILURE() << "accepted";
    } catch (const WalletError& e) {
      // The whole message is compared, not just the exception type, since a missing scheme and a
      // bad key raise the same type.
      EXPECT_STREQ(e.what(), c.message.c_str());
    }
  }
}

TEST(HexTest, LooksLikeHex) {
  EXPECT_TRUE(looks_like_hex("00"));
  EXPECT_TRUE(looks_like_hex("aBcDeF0129"));
  // Some of these fail for their odd length or for being empty. "0x00", "zz" and "+0" have an even
  // length and fail for their characters: neither a base prefix nor a sign is accepted, as a
  // number parser might allow.
  for (const char* bad : {"", "0", "abc", "0x00", "zz", " 00", "00\n", "+0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(looks_like_hex(bad));
  }
  // Every byte value, in either place of a pair.
  for (int c = 0; c < 256; ++c) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // Built with a count, so that the zero byte becomes a string of one character; a C string
    // would end before it.
    const std::string one(1, static_cast<char>(c));
    // The other place always holds a valid 0, so the byte under test alone decides the answer.
    EXPECT_EQ(looks_like_hex(one + "0"), digit) << c;
    EXPECT_EQ(looks_like_hex("0" + one), digit) << c;
  }
  // Encoding gives lower-case digits, while decoding below takes both cases mixed.
  const std::uint8_t bytes[] = {0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(hex_encode(bytes), "007fabff");
  EXPECT_EQ(hex_decode("007FabFF"), std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
}

// The single-digit rules that the file formats share: every byte value
// against the digit sets, and the short forms that messages print.
TEST(HexTest, DigitRulesAgreeWithTheDecoder) {
  for (int c = 0; c < 256; ++c) {
    const char digit = static_cast<char>(c);
    const bool lower = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    const bool any = lower || (c >= 'A' && c <= 'F');
    EXPECT_EQ(is_hex_digit(digit), any) << c;
    EXPECT_EQ(is_lower_hex(std::string(1, digit)), lower) << c;
    // The decoder is called only for a valid digit, because it throws for the rest. For 'b' it
    // reads "0b" and gives 11, which hex_digit_value() must match; any other character gives -1.
    EXPECT_EQ(hex_digit_value(digit), any ? hex_decode(std::string("0") + digit)[0] : -1) << c;
  }
  // Unlike looks_like_hex(), this rule accepts a single digit and needs no pairs, but an empty
  // text fails both.
  EXPECT_FALSE(is_lower_hex(""));
  // The second argument counts bytes, not digits, and sets the width: 0x85 in two bytes is printed
  // as 0085.
  EXPECT_EQ(hex_of_int(0x00, 1), "00");
  EXPECT_EQ(hex_of_int(0xff, 1), "ff");
  EXPECT_EQ(hex_of_int(0x202e, 2), "202e");
  EXPECT_EQ(hex_of_int(0x0085, 2), "0085");
}

TEST(HexTest, DecodesEveryDigitAndRefusesTheRest) {
  // 22 digits make 11 bytes, and the upper-case half has to decode to the same three values as
  // abcdef.
  EXPECT_EQ(hex_decode("0123456789abcdefABCDEF"),
            (std::vector<std::uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xab, 0xcd, 0xef}));
  // Each neighbour of a digit range, in either place of a byte, and the
  // lengths that are no bytes at all.
  for (const char* bad :
       {"/0", "0/", ":0", "0:", "@0", "0@", "G0", "0G", "`0", "0`", "g0", "0g", "0", "ÿ0", "", "0", "abc"}) {
    SCOPED_TRACE(bad);
    try {
      hex_decode(bad);
      ADD_FAILURE() << "decoded";
    } catch (const WalletError& e) {
      EXPECT_STREQ(e.what(), "invalid hex text");
    }
    // The secret decoder is a separate path, so it is held to the same refusals. Only the
    // exception type is compared here.
    EXPECT_THROW(hex_decode_secret(bad), WalletError);
    EXPECT_FALSE(looks_like_hex(bad));
  }
}

// The private key's hex goes through libsodium's constant-time helpers: every
// byte value, from either case, comes back as the same lower-case digits.
TEST(HexTest, SecretKeysRoundTripEveryByte) {
  std::string lower, upper;
  for (int b = 0; b < 256; ++b) {
    const std::uint8_t byte = static_cast<std::uint8_t>(b);
    // After the loop, lower holds 512 digits running from 00 to ff, with each byte value once and
    // in order.
    lower += hex_encode(std::span<const std::uint8_t>(&byte, 1));
  }
  upper = ascii_upper(lower);
  // The upper-case text must decode to the same bytes and still be written back in lower case,
  // which is why both rounds compare with lower.
  for (const std::string& text : {lower, upper}) {
    const SecretBytes bytes = hex_decode_secret(text);
    // Fatal on purpose: the loop below reads 256 bytes, and a shorter result would be read past
    // its end.
    ASSERT_EQ(bytes.size(), 256u);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(bytes.data()[b], b);
    EXPECT_EQ(std::string_view(hex_encode_secret(bytes).str()), lower);
  }
}

TEST(PublicViewTest, NeverShowsThePrivateKey) {
  const WalletRecord record = pattern_record(7);
  // The size is counted in bytes, so 5184 hex digits appear as 2592.
  const std::string view = "network=mainnet algorithm=ml-dsa-87 address=" + std::string(PATTERN_ADDRESS) +
                           " next_nonce=7 pub_bytes=2592 priv_printed=0";
  EXPECT_EQ(public_view(record), view);
  // The flag adds the public key at the end and leaves the rest of the line as it was.
  EXPECT_EQ(public_view(record, true), view + " pub=" + pattern_public_key());
  WalletRecord odd = record;
  // Three digits divided by two give 1.
  odd.public_key = "abc";  // pub_bytes rounds down
  EXPECT_NE(public_view(odd).find(" pub_bytes=1 "), std::string::npos);
}

// Assignment is written out field by field (the private key is wiped before
// it is overwritten), so a field added later must be added there too.
TEST(WalletRecordTest, AssignmentKeepsEveryField) {
  // The optional fields get values of their own below, because a field that assignment forgot
  // would go unnoticed if it held its default. A new field needs such a value here too.
  WalletRecord full = pattern_record(7);
  full.sign_hash_scheme = "talvorn-tx-v1";
  full.mixed_forms = true;
  full.account = 5;
  // Declared first and assigned on the next line: "WalletRecord copied = full" would call the copy
  // constructor and leave assignment untested.
  WalletRecord copied;
  copied = full;
  EXPECT_EQ(copied, full);
  WalletRecord moved;
  // The temporary on the right selects move assignment, and full stays whole for the comparison.
  moved = WalletRecord(full);
  EXPECT_EQ(moved, full);
}

TEST(WalletFormatTest, WritesTheEightLines) {
  EXPECT_EQ(format_wallet(pattern_record(3)).str(), pattern_wallet_text(3));
  WalletRecord bad = pattern_record();
  // Two bytes above 0x7F. The writer refuses them, so it cannot produce a file that the reader
  // would reject as not ASCII.
  bad.network = "main\xc3\xa9";
  EXPECT_THROW(format_wallet(bad), ValueError);
}

TEST(WalletFormatTest, ReaderAcceptsMoreThanTheWriterProduces) {
  const std::string base = pattern_wallet_text(5);
  // Every line ending is widened to CR LF here; the copy after it has a bare CR in each place
  // instead.
  std::string crlf;
  for (char c : base) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string cr = base;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  struct Case {
    const char* name;
    std::string text;
    // The nonce is the one value that differs between rows. Zero and negative numbers are read as
    // they stand, so the reader itself sets no lower limit.
    std::int64_t nonce;
  } cases[] = {
      {"as written", base, 5},
      {"CR LF", crlf, 5},
      {"CR", cr, 5},
      {"blanks around = and value", replace(base, "next_nonce=5", "  next_nonce \t=  9  "), 9},
      {"comments, blank lines, lines without =",
       replace(base, "network=", "\n   \n  # address=ffff\nno equals here\nnetwork="), 5},
      {"second value wins", base + "next_nonce=11\n", 11},
      {"zero nonce", replace(base, "next_nonce=5", "next_nonce=0"), 0},
      {"negative nonce", replace(base, "next_nonce=5", "next_nonce=-3"), -3},
      {"unknown keys ignored", base + "colour=blue\n", 5},
      {"no final LF", base.substr(0, base.size() - 1), 5},
      {"LF CR and CR CR LF",
       replace(replace(base, "\nalgorithm=", "\n\ralgorithm="), "\npublic_key=", "\r\r\npublic_key="), 5},
      {"CR LF split around a blank line", replace(base, "\nnext_nonce=", "\r\n\r\nnext_nonce="), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All the other fields must come out the same in every row. In the row with comments, for
    // instance, an address=ffff behind a # must not replace the real address.
    WalletRecord record = parse_wallet(c.text);
    EXPECT_EQ(record.address, PATTERN_ADDRESS);
    EXPECT_EQ(record.public_key, pattern_public_key());
    EXPECT_EQ(record.private_key, test_support::pattern_private_key());
    EXPECT_EQ(record.network, "mainnet");
    EXPECT_EQ(record.next_nonce, c.nonce);
  }
}

TEST(WalletFormatTest, RefusesInvalidWallets) {
  const std::string base = pattern_wallet_text(1);
  // The right length and the same digits by value, but the address is compared as text, so this
  // must be refused as a mismatch.
  const std::string upper_address = [] {
    std::string a = PATTERN_ADDRESS;
    for (char& c : a) c = static_cast<char>(std::toupper(c));
    return a;
  }();
  // Missing fields are listed in one fixed order, so the empty file names all six. One digit put
  // before the public key makes its length odd and the hex invalid. Changing its first byte from
  // 00 to 01 leaves good hex, and only the address derived from it no longer matches.
  test_support::expect_refused_wallets({
      {"empty file", "", "wallet file missing fields: network,algorithm,address,public_key,private_key,next_nonce"},
      {"no key lines", without_line(without_line(base, "public_key"), "private_key"),
       "wallet file missing fields: public_key,private_key"},
      {"empty nonce counts as missing", replace(base, "next_nonce=1", "next_nonce="),
       "wallet file missing fields: next_nonce"},
      {"commented-out address", replace(base, "address=", "#address="), "wallet file missing fields: address"},
      {"algorithm in upper case", replace(base, "algorithm=ml-dsa-87", "algorithm=ML-DSA-87"),
       "unsupported wallet algorithm: ML-DSA-87"},
      // The length is checked before the public key is looked at.
      {"127-character address with bad key",
       replace(replace(base, PATTERN_ADDRESS, std::string(PATTERN_ADDRESS).substr(1)), "public_key=", "public_key=zz"),
       "wallet address is not a 128-hex hash commitment"},
      {"odd public key", replace(base, "public_key=", "public_key=0"), "invalid pubkey hex"},
      {"upper-case address", replace(base, PATTERN_ADDRESS, upper_address), "wallet address does not match public key"},
      {"another key's address", replace(base, "public_key=00", "public_key=01"),
       "wallet address does not match public key"},
  });
}

TEST(WalletFormatTest, ConversionErrors) {
  const std::string base = pattern_wallet_text(1);
  // A trailing letter, a base prefix, an exponent and a digit separator are all refused; the whole
  // value has to be a plain decimal number. The last one has 20 digits and exceeds the largest
  // 64-bit integer, 9223372036854775807.
  for (const char* nonce : {"7x", "0x10", "1e3", "1_000", "99999999999999999999"}) {
    SCOPED_TRACE(nonce);
    EXPECT_THROW(parse_wallet(replace(base, "next_nonce=1", std::string("next_nonce=") + nonce)), ValueError);
  }
  // A byte above 0x7F anywhere, even in a comment, is refused.
  EXPECT_THROW(parse_wallet(replace(base, "Keep this", "Keep th\xc3\xafs")), ValueError);
}

TEST(WalletFormatTest, NamesTheFirstByteAboveAsciiAndItsOffset) {
  // The added comment has no line break after it, so the last byte of the text is part of a
  // comment and must be checked all the same.
  const std::string base = pattern_wallet_text(1) + "# tail";
  struct Case {
    const char* name;
    // Not always in ascending order: for {12, 9} both bytes lie in the second group of eight, and
    // offset 9 has to be reported because it comes first in the file.
    std::vector<std::size_t> at;  // where bytes above 0x7F go
    // Counted from zero. Offsets 7 and 8 lie on either side of the border between the first two
    // groups of eight.
    std::size_t reported;
  } cases[] = {
      {"first byte", {0}, 0},
      {"last byte of the first eight", {7}, 7},
      {"first byte of the next eight", {8}, 8},
      {"two in one group of eight", {12, 9}, 9},
      {"far apart", {base.size() - 1, 500}, 500},
      {"last byte", {base.size() - 1}, base.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = base;
    // Overwrites one byte with one byte, so the length and every other offset stay as they were.
    for (std::size_t i : c.at) text[i] = '\xe9';
    try {
      parse_wallet(text);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      // The value must print as 0xe9. A signed char widened without care would show extra leading
      // f digits.
      EXPECT_EQ(std::string(e.what()), "wallet file is not ASCII: byte 0xe9 at offset " + std::to_string(c.reported));
    }
  }
}

}  // namespace
}  // namespace talvorn
