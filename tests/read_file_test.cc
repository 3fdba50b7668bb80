// The bounded reads through which the wallet takes in files that hold
// secrets: the wallet file, the RPC token and passphrases.

#include "common/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "common/errors.h"
#include "common/fd.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(ReadFirstLineTest, EndsAtAnyLineEndAndCutsAtTheLimit) {
  struct Case {
    const char* content;
    std::size_t limit;
    const char* line;
  };
  const Case cases[] = {
      {"token\nsecond\n", 100, "token"},
      {"token\r\nsecond", 100, "token"},
      {"token\rsecond", 100, "token"},
      {"token", 100, "token"},
      {"", 100, ""},
      {"\nsecond", 100, ""},
      {"abcdefgh\n", 4, "abcd"},
      {"abcd\n", 4, "abcd"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(dir / "f", c.content);
    EXPECT_EQ(read_private_first_line(dir / "f", c.limit, "token file").str(), c.line);
  }
}

// A script that feeds a secret through a pipe may keep its end open: the
// line is taken as soon as it has come, without waiting for the end.
TEST(ReadFirstLineTest, APipeWhoseWriterStaysOpenIsNotWaitedOn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const Fd read_end(fds[0]);
  const Fd write_end(fds[1]);
  ASSERT_EQ(::write(write_end.get(), "s3cret\nmore", 11), 11);
  EXPECT_EQ(read_first_line(read_end.get(), 1000, "pipe").str(), "s3cret");
}

TEST(ReadFirstLineTest, AFileOthersMayReadIsRefusedAndAMissingOneNamed) {
  TempDir dir;
  write_file(dir / "token", "s3cret\n", 0640);
  ASSERT_EQ(::chmod((dir / "token").c_str(), 0640), 0);
  try {
    read_private_first_line(dir / "token", 100, "token file");
    FAIL() << "a group-readable file was read";
  } catch (const WalletError& e) {
    EXPECT_EQ(std::string(e.what()),
              "refusing token file " + dir / "token" + ": group or others may read it (mode 0640)");
  }
  try {
    read_private_first_line(dir / "absent", 100, "passphrase file");
    FAIL() << "a missing file was read";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("open passphrase file " + dir / "absent"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace talvorn
