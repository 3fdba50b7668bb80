// The sealed wallet file's text form: what is written, what is read as
// sealed, and that plain files keep being read as they always were.

#include <gtest/gtest.h>

#include "app/wallet_view.h"
#include "common/errors.h"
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

// Well-formed values; whether they open is not the format's concern.
SealedKey sample_sealed() {
  // The 9824 hex digits stand for 4912 bytes: a private key of 4896 bytes (9792 digits) and the
  // 16-byte tag that XChaCha20-Poly1305 adds. The salt is 16 bytes and the nonce 24.
  return SealedKey{"argon2id",
                   "2",
                   "268435456",
                   "000102030405060708090a0b0c0d0e0f",
                   "xchacha20poly1305",
                   "101112131415161718191a1b1c1d1e1f2021222324252627",
                   std::string(9824, 'c')};
}

WalletRecord sealed_record(std::int64_t nonce) {
  WalletRecord record = pattern_record(nonce);
  // The plain key goes when the sealed one comes, while the address and public key stay the
  // pattern's, so the reader's check of one against the other still passes.
  record.private_key.clear();
  record.sealed = sample_sealed();
  return record;
}

// Written out by hand: the format's definition, not the code's output.
std::string sealed_text(std::int64_t nonce) {
  // The order of the lines counts, because the writer's output is compared with this text byte for
  // byte.
  return "# TALVORN mainnet local wallet. Keep this file private.\n"
         "# Its private key is sealed with a passphrase. The passphrase cannot be recovered.\n"
         "network=mainnet\nalgorithm=ml-dsa-87\naddress=" +
         std::string(PATTERN_ADDRESS) + "\npublic_key=" + pattern_public_key() +
         "\nnext_nonce=" + std::to_string(nonce) +
         "\nkdf=argon2id\nkdf_opslimit=2\nkdf_memlimit=268435456\n"
         "kdf_salt=000102030405060708090a0b0c0d0e0f\naead=xchacha20poly1305\n"
         "aead_nonce=101112131415161718191a1b1c1d1e1f2021222324252627\nsealed_key=" +
         std::string(9824, 'c') + "\n";
}

TEST(SealedFormatTest, WritesAndReadsTheSealedForm) {
  EXPECT_EQ(format_wallet(sealed_record(4)).str(), sealed_text(4));
  const WalletRecord read = parse_wallet(sealed_text(4));
  EXPECT_EQ(read, sealed_record(4));
  EXPECT_EQ(read.private_key, "");
  // A send rewrites the file with only its nonce changed.
  WalletRecord sent = read;
  // sealed_text(5) differs from sealed_text(4) in one digit, so equality shows that the sealed
  // values pass through reading and writing untouched, without a passphrase.
  sent.next_nonce = 5;
  EXPECT_EQ(format_wallet(sent).str(), sealed_text(5));
  // The reader's leniency is the plain form's: line ends, blanks, order.
  std::string crlf;
  // A carriage return left on the end of a value would make the record differ from the expected
  // one.
  for (char c : sealed_text(4)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse_wallet(crlf), sealed_record(4));
  EXPECT_EQ(parse_wallet(replace(sealed_text(4), "kdf_opslimit=2", "  kdf_opslimit = 2 ")), sealed_record(4));
  // This puts kdf after sealed_key, so the reader cannot rely on the order in which the writer
  // puts them.
  const std::string moved = without_line(sealed_text(4), "kdf") + "kdf=argon2id\n";
  EXPECT_EQ(parse_wallet(moved), sealed_record(4));
}

TEST(SealedFormatTest, PublicViewSaysSealedAfterPrivPrinted) {
  const std::string plain = public_view(pattern_record(7), true);
  const std::string sealed = public_view(sealed_record(7), true);
  EXPECT_EQ(plain.find("sealed"), std::string::npos);
  EXPECT_EQ(sealed, replace(plain, " priv_printed=0 pub=", " priv_printed=0 sealed=1 pub="));
  EXPECT_EQ(public_view(sealed_record(7)), public_view(pattern_record(7)) + " sealed=1");
}

TEST(SealedFormatTest, WhichFilesAreSealed) {
  const std::string plain = pattern_wallet_text(1);
  const std::string sealed = sealed_text(1);
  // A plain file is read as it always was, whatever other lines it holds.
  for (const std::string& text :
       {plain + "kdf=argon2id\nsealed_key=00\n",
        replace(sealed, "next_nonce=1", "next_nonce=1\nprivate_key=" + test_support::pattern_private_key())}) {
    const WalletRecord record = parse_wallet(text);
    // A private_key line with a value decides for the plain form, even beside a full set of
    // sealing lines. Writing the record back drops those lines.
    EXPECT_FALSE(record.sealed.has_value());
    EXPECT_EQ(record.private_key, test_support::pattern_private_key());
    EXPECT_EQ(format_wallet(record).str(), plain);
  }
  // The form decides which fields are reported. With no sealing line the reader asks for
  // private_key; a single kdf line makes it list the six other sealing fields instead. An empty
  // value counts as missing, and the names come in the file's order: public_key before next_nonce,
  // though the test removes them the other way round.
  test_support::expect_refused_wallets({
      {"no key at all", without_line(plain, "private_key"), "wallet file missing fields: private_key"},
      {"one sealed line", without_line(plain, "private_key") + "kdf=argon2id\n",
       "wallet file missing fields: kdf_opslimit,kdf_memlimit,kdf_salt,aead,aead_nonce,sealed_key"},
      {"empty private key and a sealed key without salt",
       replace(without_line(sealed, "kdf_salt"), "next_nonce=1", "next_nonce=1\nprivate_key="),
       "wallet file missing fields: kdf_salt"},
      {"empty sealed key", replace(sealed, "sealed_key=" + std::string(9824, 'c'), "sealed_key="),
       "wallet file missing fields: sealed_key"},
      {"no nonce, no public key", without_line(without_line(sealed, "next_nonce"), "public_key"),
       "wallet file missing fields: public_key,next_nonce"},
      {"public fields checked as in a plain file", replace(sealed, "algorithm=ml-dsa-87", "algorithm=ml-dsa-65"),
       "unsupported wallet algorithm: ml-dsa-65"},
      {"address commits to the key", replace(sealed, "public_key=00", "public_key=01"),
       "wallet address does not match public key"},
  });
}

}  // namespace
}  // namespace talvorn
