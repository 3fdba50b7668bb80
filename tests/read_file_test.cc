// The bounded reads through which the wallet takes in files that hold
// secrets: the wallet file, the RPC token and passphrases; and transaction
// files, which another user may have put in place.

#include "common/read_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "common/errors.h"
#include "common/fd.h"
#include "rpc/token_file.h"
#include "storage/transaction_file.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::TempDir;
using test_support::write_file;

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

std::string refusal(const std::function<void()>& read) {
  try {
    read();
  } catch (const WalletError& e) {
    return e.what();
  }
  return "read";
}

// Only a regular file that only its owner may read or write, or a pipe
// handed to the process, holds a secret: anything else says what it is, at
// once.
TEST(ReadPrivateFileTest, RefusesWhatOthersMayReadOrWriteAndWhatIsNoRegularFile) {
  TempDir dir;
  const auto read = [&](const std::string& path) {
    return refusal([&] { read_private_first_line(path, 100, "passphrase file"); });
  };
  struct Case {
    unsigned mode;
    const char* says;
  } modes[] = {
      {0640, "group or others may read it (mode 0640)"},  {0604, "group or others may read it (mode 0604)"},
      {0620, "group or others may write it (mode 0620)"}, {0602, "group or others may write it (mode 0602)"},
      {0660, "group or others may read it (mode 0660)"},
  };
  for (const Case& c : modes) {
    SCOPED_TRACE(c.says);
    write_file(dir / "pw", "s3cret\n", c.mode);
    ASSERT_EQ(::chmod((dir / "pw").c_str(), c.mode), 0);
    EXPECT_EQ(read(dir / "pw"), "refusing passphrase file " + dir / "pw" + ": " + c.says);
  }
  ::mkdir((dir / "a dir").c_str(), 0700);
  EXPECT_EQ(read(dir / "a dir"), "refusing passphrase file " + dir / "a dir" + ": it is not a regular file");
  EXPECT_EQ(read("/dev/null"), "refusing passphrase file /dev/null: it is not a regular file");
}

// A FIFO that anyone could have put there is refused without waiting for a
// writer. (Were the open to block, the writer that comes a moment later
// lets it go on, to an empty passphrase that the test rejects.)
TEST(ReadPrivateFileTest, ANamedFifoIsRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Fd fd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  });
  EXPECT_EQ(refusal([&] { read_private_first_line(fifo, 100, "token file"); }),
            "refusing token file " + fifo + ": it is not a regular file");
  writer.join();
}

// <(pass show talvorn) reaches the wallet as /dev/fd/N, a pipe the shell
// handed over: it is read.
TEST(ReadPrivateFileTest, APipeHandedToTheProcessIsRead) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  ASSERT_EQ(::write(write_end.get(), "from a pipe\n", 12), 12);
  write_end.reset();
  EXPECT_EQ(read_private_first_line("/dev/fd/" + std::to_string(read_end.get()), 100, "passphrase file").str(),
            "from a pipe");
}

// An empty or blank token file would quietly send no token at all.
TEST(TokenFileReadTest, ABlankFirstLineIsRefused) {
  TempDir dir;
  for (const char* content : {"", "\n", "  \t \nsecond\n", "\r\n"}) {
    SCOPED_TRACE(content);
    write_file(dir / "token", content);
    EXPECT_EQ(refusal([&] { read_token_file(dir / "token"); }),
              "refusing token file " + dir / "token" + ": its first line holds no token");
  }
  write_file(dir / "token", " t0ken \n");
  EXPECT_EQ(read_token_file(dir / "token"), " t0ken ");
}

// A transaction file comes from the networked machine: whatever stands at
// its path is asked what it is on the open descriptor, and only a regular
// file is read. No case waits: a FIFO nobody writes would hold the reader
// for ever.
TEST(TransactionFileReadTest, OnlyARegularFileIsReadAndNothingIsWaitedOn) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0700), 0);
  const Fd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir / "socket";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  for (const std::string name : {"fifo", "dir", "socket"}) {
    EXPECT_EQ(refusal([&] { read_transaction_text(dir / name); }),
              "transaction file " + dir / name + " is not a regular file");
  }
  EXPECT_EQ(refusal([&] { read_transaction_text("/dev/null"); }), "transaction file /dev/null is not a regular file");
  EXPECT_EQ(refusal([&] { read_transaction_text(dir / "absent"); }), "transaction file not found: " + dir / "absent");
  write_file(dir / "tx", "format=talvorn-transaction-v1\n");
  EXPECT_EQ(refusal([&] { read_transaction_text(dir / "tx/x"); }), "transaction file not found: " + dir / "tx/x");
  EXPECT_EQ(read_transaction_text(dir / "tx").str(), "format=talvorn-transaction-v1\n");
}

}  // namespace
}  // namespace talvorn
