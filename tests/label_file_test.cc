// The address book's file format: what it writes reads back the same, and a
// damaged or edited line is refused with its number rather than read as
// some other binding.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "storage/label_file.h"

namespace talvorn {
namespace {

const std::string A(128, 'a');
const std::string B(128, 'b');

TEST(LabelFileTest, WhatIsWrittenReadsBackTheSame) {
  Labels labels;
  labels.names = {{"alice", A}, {"Bob-2_x.y", B}};
  // A label with blanks, a percent sign, a dash alone and UTF-8 stays one word.
  labels.transactions = {{"f91d", "50% off \xe2\x80\x93 rent"}, {"ab", "-"}};
  const std::string text = format_labels(labels);
  EXPECT_EQ(text,
            "addr Bob-2_x.y " + B + "\naddr alice " + A + "\ntx ab %2D\ntx f91d 50%25%20off%20%E2%80%93%20rent\n");
  EXPECT_EQ(parse_labels(text, "book"), labels);
  EXPECT_EQ(parse_labels("", "book"), Labels{});
}

TEST(LabelFileTest, ALineThatIsNoRecordIsRefusedWithItsNumber) {
  const std::string first = "addr alice " + A + "\n";
  const std::string cases[] = {
      "addr bob " + std::string(127, 'b') + "\n",  // an address one digit short
      "addr bob " + std::string(128, 'B') + "\n",  // upper case: the book writes lower case
      "addr -bob " + B + "\n",
      "addr bob " + B + " extra\n",
      "addr alice " + B + "\n",  // a name twice
      "addr other " + A + "\n",  // an address twice
      "tx zz label\n",
      "tx ab %zz\n",
      "tx ab\n",
      "name bob " + B + "\n",
      "addr bob " + B,  // torn: no line end
  };
  for (const std::string& second : cases) {
    SCOPED_TRACE(second);
    try {
      parse_labels(first + second, "book");
      ADD_FAILURE() << "accepted";
    } catch (const WalletError& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("book: line 2 "));
    }
  }
}

TEST(LabelFileTest, TheNameRule) {
  for (const char* name : {"a", "Z9", "cold.wallet", "a_b-c", "x-", "12345678901234567890123456789012"}) {
    EXPECT_TRUE(is_label_name(name)) << name;
  }
  for (const char* name : {"", "-a", "a b", "a/b", "@a", "é", "123456789012345678901234567890123", "a\tb"}) {
    EXPECT_FALSE(is_label_name(name)) << name;
  }
}

}  // namespace
}  // namespace talvorn
