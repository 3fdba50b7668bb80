// The transaction file's text form, and the watch-only wallet file beside
// the plain and sealed ones.

#include <gtest/gtest.h>

#include <cctype>

#include "app/wallet_view.h"
#include "common/errors.h"
#include "storage/checksummed_address.h"
#include "storage/transaction_format.h"
#include "storage/wallet_format.h"
#include "support/records.h"
#include "support/wallet_files.h"

namespace talvorn {
namespace {

using test_support::PATTERN_ADDRESS;
using test_support::pattern_private_key;
using test_support::pattern_public_key;
using test_support::pattern_record;
using test_support::pattern_wallet_text;
using test_support::replace;
using test_support::without_line;

// An ML-DSA-87 signature is 4627 bytes, hence 9254 hex digits. The value signs nothing: the parser
// accepts it below because it checks only the form.
const std::string SIGNATURE(2 * 4627, 'c');

TransactionFile pattern_transaction(bool signed_) {
  TransactionFile tx{"mainnet", "ml-dsa-87", PATTERN_ADDRESS, pattern_public_key(), std::string(128, 'b'), 1200,
                     10,        7,           "41f0e3",        std::nullopt,         std::nullopt};
  if (signed_) tx.signature = SIGNATURE;
  return tx;
}

TEST(TransactionFormatTest, WritesReadableLinesAndReadsThemBack) {
  const TransactionFile request = pattern_transaction(false);
  const std::string text = format_transaction(request);
  // The text is spelled out because a round trip alone would still pass if the writer and the
  // parser changed together.
  EXPECT_EQ(text, "format=talvorn-transaction-v1\nnetwork=mainnet\nalgorithm=ml-dsa-87\nfrom=" +
                      std::string(PATTERN_ADDRESS) + "\npublic_key=" + pattern_public_key() +
                      "\nto=" + std::string(128, 'b') + "\namount=1200\nfee=10\nnonce=7\nsign_hash=41f0e3\n");
  EXPECT_EQ(parse_transaction(text), request);

  const TransactionFile signed_tx = pattern_transaction(true);
  // Signing only appends a line; the ten before it stay byte for byte the same.
  EXPECT_EQ(format_transaction(signed_tx), text + "signature=" + SIGNATURE + "\n");
  EXPECT_EQ(parse_transaction(format_transaction(signed_tx)), signed_tx);
  // Lines in another order are the same transaction.
  const std::string reordered = replace(text, "amount=1200\nfee=10\n", "fee=10\namount=1200\n");
  // Only the lines after the first may move: the format line has to stay on top, as the refusal
  // cases below show.
  EXPECT_EQ(parse_transaction(reordered), request);
}

// The same digits as the to field of pattern_transaction, so that "to=" + TO is found by the
// replacements below.
const std::string TO(128, 'b');
// One message serves every wrong form of to: checksummed, upper case, wrong length, not hex or a
// name.
const std::string TO_REFUSED = "line 6: to is not an address in 128 lower-case hex digits, the form preparetx writes";

// The new last character differs from the old one whatever it was, so a checksummed address
// changed this way is never the original. The text must not be empty.
std::string with_last_flipped(std::string text) {
  text.back() = text.back() == 'q' ? 'p' : 'q';
  return text;
}

// Each case spoils a valid text in one way and expects the exact message, which also fixes which
// check speaks first. Half of the text ends inside the long public_key line, yet the missing line
// end is reported, not the short key. The nonce 9223372036854775808 is 2^63, one more than a
// signed 64-bit integer holds. A missing signature is never listed among the missing fields, since
// an unsigned request is valid. A correctly checksummed to is refused as well: the file has a
// single form for it.
TEST(TransactionFormatTest, RefusesWhatItDoesNotWrite) {
  const std::string text = format_transaction(pattern_transaction(false));
  const std::string signed_text = format_transaction(pattern_transaction(true));
  const std::string key = pattern_private_key();
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty", "", "the file is empty"},
      {"truncated", text.substr(0, text.size() / 2), "the file is truncated: its last line has no line end"},
      {"cut at a line end", text.substr(0, text.find("amount=")), "missing fields: amount,fee,nonce,sign_hash"},
      {"oversized", text + std::string(64 * 1024, '#') + "\n", "the file is larger than 65536 bytes"},
      {"CR LF", replace(text, "fee=10\n", "fee=10\r\n"), "unexpected character 0x0d on line 8"},
      {"blank in a value", replace(text, "fee=10", "fee= 10"), "unexpected character 0x20 on line 8"},
      {"not ASCII", replace(text, "to=b", "to=\xc3\xa9"), "unexpected character 0xc3 on line 6"},
      {"no format line", text.substr(text.find('\n') + 1), "line 1 is not format=talvorn-transaction-v1"},
      {"another version", replace(text, "-v1", "-v2"),
       "line 1: unsupported format (this wallet reads talvorn-transaction-v1)"},
      {"no =", replace(text, "fee=10", "fee10"), "line 8 is not key=value"},
      {"unknown key", replace(text, "fee=10", "tip=10"), "line 8: unknown key"},
      {"duplicate key", text + "fee=10\n", "line 11: duplicate key"},
      {"empty value", replace(text, "fee=10", "fee="), "empty fee on line 8"},
      {"a private key line", text + "private_key=" + key + "\n",
       "line 11 holds key material (a private_key line): a transaction file carries public data only"},
      {"a sealed key line", text + "sealed_key=00\n",
       "line 11 holds key material (a sealed_key line): a transaction file carries public data only"},
      {"missing", without_line(without_line(text, "to"), "nonce"), "missing fields: to,nonce"},
      {"algorithm", replace(text, "=ml-dsa-87", "=ML-DSA-87"), "line 3: unsupported algorithm"},
      {"short key", replace(text, pattern_public_key(), pattern_public_key().substr(2)),
       "public_key is not 5184 hex digits"},
      {"non-hex key", replace(text, "public_key=00", "public_key=0g"), "public_key is not 5184 hex digits"},
      {"from of another key", replace(text, "public_key=00", "public_key=01"), "from is not the address of public_key"},
      {"zero amount", replace(text, "amount=1200", "amount=0"), "line 7: amount must be a decimal integer >= 1"},
      {"signed amount", replace(text, "amount=1200", "amount=+1200"), "line 7: amount must be a decimal integer >= 1"},
      {"leading zero", replace(text, "fee=10", "fee=010"), "line 8: fee must be a decimal integer >= 0"},
      {"negative fee", replace(text, "fee=10", "fee=-1"), "line 8: fee must be a decimal integer >= 0"},
      {"nonce 0", replace(text, "nonce=7", "nonce=0"), "line 9: nonce must be a decimal integer >= 1"},
      {"nonce beyond 64 bits", replace(text, "nonce=7", "nonce=9223372036854775808"),
       "line 9: nonce must be a decimal integer >= 1"},
      {"short signature", replace(signed_text, "signature=cc", "signature=c"),
       "signature is not 9254 lower-case hex digits"},
      {"upper-case signature", replace(signed_text, "signature=cc", "signature=CC"),
       "signature is not 9254 lower-case hex digits"},
      {"to checksummed", replace(text, "to=" + TO, "to=" + checksummed_address(TO)), TO_REFUSED},
      {"to checksummed, the checksum wrong",
       replace(text, "to=" + TO, "to=" + with_last_flipped(checksummed_address(TO))), TO_REFUSED},
      {"to in upper case", replace(text, "to=" + TO, "to=" + std::string(128, 'B')), TO_REFUSED},
      {"to one digit short", replace(text, "to=" + TO, "to=" + TO.substr(1)), TO_REFUSED},
      {"to one digit long", replace(text, "to=" + TO, "to=" + TO + "b"), TO_REFUSED},
      {"to not hex", replace(text, "to=" + TO, "to=" + TO.substr(1) + "g"), TO_REFUSED},
      {"to a name", replace(text, "to=" + TO, "to=BOB"), TO_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_transaction(c.text);
      // Without this an accepted text would pass the test, since the only other check sits in the
      // catch block.
      ADD_FAILURE() << "accepted";
    } catch (const WalletError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The file comes from the networked machine: what it holds must not reach
// the screen through a message. A key anywhere is named for what it is
// before any other check can speak, and no other message repeats a value,
// a key name or the format line.
TEST(TransactionFormatTest, KeyMaterialIsRefusedAsSuchAndNothingIsRepeated) {
  const std::string text = format_transaction(pattern_transaction(false));
  const std::string signed_text = format_transaction(pattern_transaction(true));
  const std::string key = pattern_private_key();
  // 9792 digits are the 4896 bytes of an ML-DSA-87 private key. A fixture of another length would
  // no longer stand for a real key, and the cases below would prove nothing about one.
  ASSERT_EQ(key.size(), 9792u);
  // This wording is for a key recognised by its digits. A line recognised by its name, private_key
  // or sealed_key, gets the other wording, even where its value is as short as 00.
  const std::string key_material = " holds key material (a private key): a transaction file carries public data only";
  std::string upper_key = key;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : upper_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      // Key material, ahead of what would otherwise be said first.
      {"as the amount", replace(text, "amount=1200", "amount=" + key), "line 7" + key_material},
      {"as the to", replace(text, "to=" + std::string(128, 'b'), "to=" + key), "line 6" + key_material},
      {"in upper case", replace(text, "amount=1200", "amount=" + upper_key), "line 7" + key_material},
      {"inside a longer value", replace(text, "sign_hash=41f0e3", "sign_hash=x" + key + "y"), "line 10" + key_material},
      {"as the format line", replace(text, "format=talvorn-transaction-v1", "format=" + key), "line 1" + key_material},
      {"as the whole first line", replace(text, "format=talvorn-transaction-v1", key), "line 1" + key_material},
      {"as a key name", replace(text, "fee=10", key + "=10"), "line 8" + key_material},
      {"on a line of its own", text + key + "\n", "line 11" + key_material},
      {"in a truncated file", text + "private_key=" + key,
       "line 11 holds key material (a private_key line): a transaction file carries public data only"},
      {"with blanks around the key name", "format=other\n private_key\t= 00\r\n",
       "line 2 holds key material (a private_key line): a transaction file carries public data only"},
      {"with a blank", replace(text, "fee=10", "fee=10 " + key), "line 8" + key_material},
      {"after a signature", replace(signed_text, "signature=", "signature=" + key), "line 11" + key_material},
      // The same places without a key: refused, nothing repeated.
      {"a word as the amount", replace(text, "amount=1200", "amount=leaked"),
       "line 7: amount must be a decimal integer >= 1"},
      {"a word as the format", replace(text, "talvorn-transaction-v1", "leaked"),
       "line 1: unsupported format (this wallet reads talvorn-transaction-v1)"},
      {"a word as the first line", replace(text, "format=talvorn-transaction-v1", "leaked=1"),
       "line 1 is not format=talvorn-transaction-v1"},
      {"a word as a key name", replace(text, "fee=10", "leaked=10"), "line 8: unknown key"},
      {"a word as the algorithm", replace(text, "algorithm=ml-dsa-87", "algorithm=leaked"),
       "line 3: unsupported algorithm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_transaction(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const WalletError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message, c.message);
      // A piece of 64 digits from the middle of the key is searched for, so a message quoting only
      // part of the key around that point is caught too.
      EXPECT_EQ(message.find(key.substr(4096, 64)), std::string::npos) << "the key is in the message";
      EXPECT_EQ(message.find("leaked"), std::string::npos) << "the file's text is in the message";
    }
  }
  // The longest fields a file may hold are far from a key's length: a
  // signed file with a signature of 9254 hex digits is read.
  EXPECT_EQ(parse_transaction(signed_text), pattern_transaction(true));
}

TEST(WatchOnlyFormatTest, HoldsThePublicFieldsUnderItsMarker) {
  // The key is cleared and the marker set together, because a wallet text with both the marker and
  // a key line is refused as damaged.
  WalletRecord record = pattern_record(5);
  record.private_key.clear();
  record.watch_only = true;
  // Copied into a string of its own, since the object format_wallet returns is gone at the end of
  // this statement.
  const std::string text(format_wallet(record).str());
  EXPECT_EQ(text,
            "# TALVORN mainnet watch-only wallet. It holds no private key and cannot sign.\n"
            "# Its transactions are signed offline by the full wallet (talvorn-wallet signtx).\n"
            "watch_only=1\nnetwork=mainnet\nalgorithm=ml-dsa-87\naddress=" +
                std::string(PATTERN_ADDRESS) + "\npublic_key=" + pattern_public_key() + "\nnext_nonce=5\n");
  // Reading the text back equal also shows that the two leading # lines do not disturb the parser.
  EXPECT_EQ(parse_wallet(text), record);
  // pub_bytes is the size of the decoded key: 5184 hex digits make 2592 bytes.
  EXPECT_EQ(public_view(record), "network=mainnet algorithm=ml-dsa-87 address=" + std::string(PATTERN_ADDRESS) +
                                     " next_nonce=5 pub_bytes=2592 priv_printed=0 watch_only=1");
  // The plain form is untouched by the marker's existence.
  EXPECT_EQ(format_wallet(pattern_record(5)).str(), pattern_wallet_text(5));
  EXPECT_FALSE(parse_wallet(pattern_wallet_text(5)).watch_only);
}

// The refusal depends on which key names are present, not on their values: an empty private_key
// line is enough, and kdf counts as a key line just as sealed_key does. All the names found are
// listed, joined by commas. A marker other than 1 is an error of its own and is not taken as "not
// watch-only". The last two cases show that the public key is still required and still checked
// against the address when there is no private key.
TEST(WatchOnlyFormatTest, AMarkerWithAKeyLineIsDamaged) {
  WalletRecord record = pattern_record(1);
  record.private_key.clear();
  record.watch_only = true;
  const std::string watch(format_wallet(record).str());
  const std::string plain = pattern_wallet_text(1);
  // Each entry is a case name, the wallet text and the message expected for it.
  test_support::expect_refused_wallets({
      {"plain wallet with the marker", plain + "watch_only=1\n",
       "wallet file is damaged: it is marked watch-only but holds key lines: private_key"},
      {"an empty private key line", watch + "private_key=\n",
       "wallet file is damaged: it is marked watch-only but holds key lines: private_key"},
      {"sealed key lines", watch + "kdf=argon2id\nsealed_key=00\n",
       "wallet file is damaged: it is marked watch-only but holds key lines: kdf,sealed_key"},
      {"another marker value", replace(watch, "watch_only=1", "watch_only=yes"),
       "wallet file is damaged: watch_only must be 1, not 'yes'"},
      {"no public key", without_line(watch, "public_key"), "wallet file missing fields: public_key"},
      {"address of another key", replace(watch, "public_key=00", "public_key=01"),
       "wallet address does not match public key"},
  });
  // holds_key_lines works on the raw text. The last call shows that neither a comment line before
  // it nor blanks around the key name hide a key line, and that its value need not be a usable
  // key.
  EXPECT_TRUE(holds_key_lines(plain));
  EXPECT_FALSE(holds_key_lines(watch));
  EXPECT_TRUE(holds_key_lines(watch + "# comment\n  sealed_key = 00\n"));
}

}  // namespace
}  // namespace talvorn
