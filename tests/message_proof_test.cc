// The signed message's block and bytes as docs/MESSAGES.md defines them:
// the bytes signed, the block written and read back, and the blocks that
// are refused before any signature is checked.

#include "storage/message_proof.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"
#include "storage/checksummed_address.h"

namespace talvorn {
namespace {

// Builds message proofs from filler digits, with no real key or signature, and passes them through
// message_to_sign, format_message_proof and parse_message_proof. text_proof and file_proof supply
// the two kinds of message. The round-trip test formats and parses them, while the refusal test
// damages one good block in a single place per case and reads the error text through refusal. The
// last test puts texts and file names straight to the rules on what may be signed.
std::string hex_of_length(std::size_t digits) {
  std::string hex;
  // Steps of 7 modulo 16 visit all sixteen digits before repeating (0, 7, e, 5, c, ...), so the
  // filler holds letters as well as figures, and every stretch of 64 that starts at a multiple of
  // 16 is the same.
  for (std::size_t i = 0; i < digits; ++i) hex += "0123456789abcdef"[(i * 7) % 16];
  return hex;
}

MessageProof text_proof(std::string text) {
  MessageProof proof;
  proof.network = "mainnet";
  proof.address = std::string(128, 'b');
  proof.public_key = hex_of_length(5184);
  proof.text = std::move(text);
  proof.signature = hex_of_length(9254);
  return proof;
}

MessageProof file_proof() {
  MessageProof proof = text_proof("");
  // An absent text is not an empty one: text_proof("") still signs a "text=0" line, so the field
  // must be reset for the proof to be about a file.
  proof.text.reset();
  proof.file = SignedFile{.name = "report 2027.pdf", .sha3_256 = std::string(64, 'e')};
  return proof;
}

std::string refusal(const std::string& block) {
  try {
    parse_message_proof(block);
  } catch (const WalletError& e) {
    return e.what();
  }
  // This lacks the "invalid message proof: " prefix that the refusal test looks for, so a block
  // that parses fails its case there.
  return "(read)";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // A pattern that no longer occurs is reported here; otherwise the block would come back
  // undamaged and the case would test nothing. Only the first occurrence is replaced.
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(MessageProofTest, TheSignedBytesBindNetworkAddressAndMessage) {
  const std::string address(128, 'b');
  // The length counts the line feed inside the text (3 + 1 + 5 = 9), and nothing follows the
  // text's last byte.
  EXPECT_EQ(message_to_sign(text_proof("two\nlines")), "network=mainnet\naddress=" + address + "\ntext=9\ntwo\nlines");
  EXPECT_EQ(message_to_sign(text_proof("")), "network=mainnet\naddress=" + address + "\ntext=0\n");
  EXPECT_EQ(message_to_sign(file_proof()), "network=mainnet\naddress=" + address + "\nfile_sha3_256=" +
                                               std::string(64, 'e') + "\nfile_name=15\nreport 2027.pdf");
  // A byte count, not a character count: "ü" and "€" are 2 and 3 bytes.
  EXPECT_TRUE(message_to_sign(text_proof("gr\xc3\xbc\xe2\x82\xac")).ends_with("\ntext=7\ngr\xc3\xbc\xe2\x82\xac"));
}

TEST(MessageProofTest, TheBlockReadsBackAsItWasWritten) {
  // The text that equals the closing line must survive too: the stated length, not a search for
  // that line, has to decide where the text ends.
  for (const MessageProof& proof : {text_proof("I hold this address\nsince 2026"), text_proof(""),
                                    text_proof("-----END TALVORN SIGNED MESSAGE-----"), file_proof()}) {
    const std::string block = format_message_proof(proof);
    SCOPED_TRACE(block.substr(0, 400));
    const MessageProof read = parse_message_proof(block);
    EXPECT_EQ(read.network, proof.network);
    EXPECT_EQ(read.address, proof.address);
    EXPECT_EQ(read.public_key, proof.public_key);
    EXPECT_EQ(read.text, proof.text);
    EXPECT_EQ(read.file.has_value(), proof.file.has_value());
    if (proof.file) {
      EXPECT_EQ(read.file->name, proof.file->name);
      EXPECT_EQ(read.file->sha3_256, proof.file->sha3_256);
    }
    EXPECT_EQ(read.signature, proof.signature);
    EXPECT_EQ(message_to_sign(read), message_to_sign(proof));
    // Pasted between other lines, or without its last line end.
    EXPECT_EQ(parse_message_proof("\n\n" + block + "\n").signature, proof.signature);
    EXPECT_EQ(parse_message_proof(block.substr(0, block.size() - 1)).signature, proof.signature);
  }
}

TEST(MessageProofTest, TheBlockIsWrappedForMailAndNamesTheCheckedForm) {
  const std::string block = format_message_proof(text_proof("hi"));
  EXPECT_TRUE(block.starts_with("-----BEGIN TALVORN SIGNED MESSAGE-----\nnetwork: mainnet\naddress: " +
                                std::string(128, 'b') + "\nchecksummed: " + checksummed_address(std::string(128, 'b')) +
                                "\ncontext: talvorn-message-v1\ntext: 2\nhi\npublic_key:\n"));
  EXPECT_TRUE(block.ends_with("\n-----END TALVORN SIGNED MESSAGE-----\n"));
  std::size_t longest = 0;
  std::size_t start = 0;
  // The step moves start past the line feed before it searches again, so end - start is the line's
  // length without its line end. The address line is left out, as its 9 + 128 characters exceed
  // the wrap width, and so is the checksummed one.
  for (std::size_t end = block.find('\n'); end != std::string::npos; start = end + 1, end = block.find('\n', start)) {
    if (block.compare(start, 9, "address: ") != 0 && block.compare(start, 13, "checksummed: ") != 0) {
      longest = std::max(longest, end - start);
    }
  }
  // Equality also catches wrapping that is too narrow: 5184 key digits must fill 81 lines of 64.
  EXPECT_EQ(longest, 64U);
}

TEST(MessageProofTest, AMalformedBlockIsRefusedWithoutQuotingIt) {
  const std::string good = format_message_proof(text_proof("hello"));
  // The filler repeats, so this line also occurs in the signature; the replacements below hit the
  // public key because it comes first in the block.
  const std::string key_line = hex_of_length(5184).substr(0, 64);
  struct Case {
    const char* what;
    std::string block;
    std::string reason;
  };
  // Each damage leaves the rest valid, so that the reason names the intended check. The escape
  // case, for example, swaps "hello" for five other bytes, which keeps "text: 5" true and leaves
  // only the control character to refuse.
  const Case cases[] = {
      {"CR LF line ends", replaced(good, "network: mainnet\n", "network: mainnet\r\n"), "end in CR LF"},
      {"text beside the block", good + "signed by me\n", "something follows its last line"},
      {"text before the block", "see below\n" + good, "expected its first line"},
      {"no last line", replaced(good, "-----END TALVORN SIGNED MESSAGE-----\n", ""), "it ends before"},
      {"a network that is no name", replaced(good, "network: mainnet", "network: Main net"), "its network"},
      {"an upper-case address", replaced(good, "address: bbbb", "address: BBBB"), "its address is not"},
      {"a checksummed form of another address", replaced(good, "checksummed: tvn1", "checksummed: tvn2"),
       "its checksummed address"},
      {"another context", replaced(good, "talvorn-message-v1", "talvorn-message-v2"), "names another context"},
      {"the empty context", replaced(good, "context: talvorn-message-v1", "context: "), "names another context"},
      {"no context line", replaced(good, "context: talvorn-message-v1\n", ""), "expected its context line"},
      {"a longer text than its length", replaced(good, "text: 5\n", "text: 4\n"), "not as long"},
      {"a shorter text than its length", replaced(good, "text: 5\n", "text: 6\n"), "not as long"},
      {"a length with a leading zero", replaced(good, "text: 5\n", "text: 05\n"), "length in bytes"},
      {"a text too long", replaced(good, "text: 5\n", "text: 65537\n"), "length in bytes"},
      {"an escape in the text", replaced(good, "text: 5\nhello", "text: 5\nh\x1b[2K"), "control character"},
      {"a public key line too short", replaced(good, key_line + "\n", key_line.substr(0, 62) + "\n"),
       "its public_key is not 5184"},
      {"a public key in upper case", replaced(good, key_line, "ABCDEF" + key_line.substr(6)),
       "its public_key is not 5184"},
      {"no signature", replaced(good, good.substr(good.find("signature:")), "-----END TALVORN SIGNED MESSAGE-----\n"),
       "expected its signature line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string why = refusal(c.block);
    EXPECT_TRUE(why.starts_with("invalid message proof: ")) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // The block with an escape sequence must not carry it into the error, which would pass it on
    // to a terminal.
    EXPECT_EQ(why.find('\x1b'), std::string::npos);
  }
}

TEST(MessageProofTest, OnlyTextATerminalShowsAsItIsCanBeSigned) {
  // Line feeds are allowed in a text, but tabs, carriage returns and backslashes are not. The
  // literal after \x9f is split because the following e would otherwise be read as part of the hex
  // escape.
  const struct {
    std::string text;
    bool signable;
  } cases[] = {
      {"I control tvn1...", true},
      {"two\nlines\n", true},
      {"gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac",
       true},
      {"", true},
      {std::string(MAX_MESSAGE_TEXT_BYTES, 'x'), true},
      {std::string(MAX_MESSAGE_TEXT_BYTES + 1, 'x'), false},
      {"tab\there", false},
      {"C:\\path", false},
      {"carriage\rreturn", false},
      {"\x1b]52;c;Zm9v\x07", false},
      {"abc\xe2\x80\xae", false},  // U+202E turns the text around
      {"\xff\xfe", false},
  };
  for (const auto& c : cases) {
    // The text is cut to 40 bytes so that a failure of the longest cases stays readable.
    EXPECT_EQ(!message_text_problem(c.text).has_value(), c.signable) << '"' << c.text.substr(0, 40) << '"';
  }
  EXPECT_TRUE(file_name_problem("report.pdf") == std::nullopt);
  // File names are held to a stricter rule than texts: an empty one or one with a line feed is
  // refused, though both are signable as text.
  EXPECT_TRUE(file_name_problem("").has_value());
  EXPECT_TRUE(file_name_problem("two\nlines").has_value());
  EXPECT_TRUE(file_name_problem(std::string(256, 'n')).has_value());
}

}  // namespace
}  // namespace talvorn
