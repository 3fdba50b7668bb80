// One connection's I/O steps on a non-blocking socket pair: the request line
// as bytes arrive, a reply larger than the socket takes at once, and a peer
// that has gone.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "common/constants.h"
#include "common/fd.h"
#include "devnode/connection.h"

namespace talvorn::devnode {
namespace {

// The node end goes to the functions under test and the client end plays the peer. Both are
// non-blocking, so reading an idle socket returns at once instead of hanging the test.
struct SocketPair {
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE() << "socketpair";
    node = Fd(fds[0]);
    client = Fd(fds[1]);
  }
  void client_sends(const std::string& bytes) const {
    ASSERT_EQ(::send(client.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  Fd node;
  Fd client;
};

TEST(DevnodeConnection, RequestLineAsItsBytesArrive) {
  // The limit counts the line without its LF: MAX_RPC_LINE bytes plus LF is still a LINE, while
  // the same bytes plus one more that is not LF is OVERSIZE.
  const std::string at_limit(MAX_RPC_LINE, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;
    ReadStatus status;
    std::string line;
  };
  const Case cases[] = {
      {"line", "getinfo\n", false, ReadStatus::LINE, "getinfo"},
      {"CR before LF", "getinfo\r\nmore\n", false, ReadStatus::LINE, "getinfo"},
      {"no LF yet", "getin", false, ReadStatus::PENDING, "getin"},
      {"end of stream ends it", "fee_info", true, ReadStatus::LINE, "fee_info"},
      {"nothing, then closed", "", true, ReadStatus::EMPTY, ""},
      {"at the limit", at_limit + "\n", false, ReadStatus::LINE, at_limit},
      {"at the limit, then closed", at_limit, true, ReadStatus::LINE, at_limit},
      {"one byte over", at_limit + "x", false, ReadStatus::OVERSIZE, at_limit + "x"},
      {"one byte over, then closed", at_limit + "x", true, ReadStatus::OVERSIZE, at_limit + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    pair.client_sends(c.bytes);
    // Closing just the sending half puts an end of stream behind the queued bytes, which turns an
    // unfinished "fee_info" into a complete line.
    if (c.close_after) ::shutdown(pair.client.get(), SHUT_WR);
    std::string line;
    EXPECT_EQ(read_request(pair.node.get(), line), c.status);
    EXPECT_EQ(line, c.line);
  }
}

TEST(DevnodeConnection, LineCompletedByALaterRead) {
  SocketPair pair;
  // The same string goes into all three reads because it carries the partial line between them:
  // "getbal" stays in it until "ance x" and the line ending arrive. A fresh string would lose the
  // first half.
  std::string line;
  EXPECT_EQ(read_request(pair.node.get(), line), ReadStatus::PENDING);
  pair.client_sends("getbal");
  EXPECT_EQ(read_request(pair.node.get(), line), ReadStatus::PENDING);
  pair.client_sends("ance x\r\n");
  EXPECT_EQ(read_request(pair.node.get(), line), ReadStatus::LINE);
  EXPECT_EQ(line, "getbalance x");
}

// A client that does not read: what the socket refuses stays pending, and
// the bytes arrive whole and in order once the client reads.
TEST(DevnodeConnection, ReplyLargerThanTheSocketTakesGoesOutInSteps) {
  SocketPair pair;
  const int small = 4096;
  ::setsockopt(pair.node.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string reply;
  // Counting numbers make each stretch of the reply different, so a lost, repeated or swapped
  // piece shows in the final comparison. A run of one letter would show just a wrong length.
  for (int i = 0; reply.size() < (1u << 20); ++i) reply += std::to_string(i) + " ";
  std::string pending = reply;
  ASSERT_EQ(write_reply(pair.node.get(), pending), WriteStatus::PENDING);
  // write_reply takes what it has sent off the front of pending, so after a partial write the size
  // lies strictly between zero and the full reply.
  EXPECT_LT(pending.size(), reply.size());
  EXPECT_GT(pending.size(), 0u);

  std::string received;
  char chunk[65536];
  // The cap on rounds turns a stalled transfer into a failed check below rather than an endless
  // loop. A recv that finds nothing returns -1 and the round goes on to write.
  for (int round = 0; round < 100000 && received.size() < reply.size(); ++round) {
    const ssize_t n = ::recv(pair.client.get(), chunk, sizeof chunk, 0);
    if (n > 0) received.append(chunk, static_cast<std::size_t>(n));
    if (!pending.empty()) {
      ASSERT_NE(write_reply(pair.node.get(), pending), WriteStatus::FAILED);
    }
  }
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(received, reply);
}

TEST(DevnodeConnection, PeerGoneIsAFailedWriteAndTheEndOfADrain) {
  SocketPair pair;
  pair.client_sends(std::string(1000, 'x'));
  ::shutdown(pair.client.get(), SHUT_WR);
  std::size_t drained = 0;
  EXPECT_FALSE(drain(pair.node.get(), drained)) << "the client has closed";
  EXPECT_EQ(drained, 1000u);

  // Writing to a stream whose peer has closed raises SIGPIPE by default, which would end the test
  // process, so reaching the check below needs that signal to be suppressed.
  pair.client.reset();
  std::string pending = "getinfo reply\n";
  EXPECT_EQ(write_reply(pair.node.get(), pending), WriteStatus::FAILED);
}

TEST(DevnodeConnection, DrainStopsAtItsLimit) {
  SocketPair pair;
  const int big = 4 << 20;
  ::setsockopt(pair.client.get(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(pair.node.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  std::size_t drained = 0;
  bool more = true;
  const std::string chunk(65536, 'x');
  for (int round = 0; round < 1000 && more; ++round) {
    // The result is ignored because a full buffer is no failure: the drain that follows makes room
    // for the next round.
    [[maybe_unused]] ssize_t n = ::send(pair.client.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    more = drain(pair.node.get(), drained);
  }
  EXPECT_FALSE(more) << "a client that never stops sending is not read for ever";
  EXPECT_GE(drained, std::size_t{1} << 20);
  // drained adds up over the calls, so the limit holds for the connection as a whole. The total
  // may pass 1 MiB, but by less than 65536 bytes.
  EXPECT_LT(drained, (std::size_t{1} << 20) + 65536);
}

}  // namespace
}  // namespace talvorn::devnode
