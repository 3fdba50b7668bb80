// The TEXT RPC client: the request line it forms or refuses, the bytes on the
// wire, the reply it makes of whatever the node sends, and its failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <iterator>

#include "app/wallet_client.h"
#include "common/errors.h"
#include "rpc/loopback.h"
#include "rpc/socket.h"
#include "rpc/text_rpc_client.h"
#include "support/scripted_node.h"

namespace talvorn {
namespace {

using test_support::closed_loopback_port;
using test_support::ScriptedNode;
using ::testing::AnyOf;
using ::testing::HasSubstr;

// Exercises the client at two depths. Tests of the request line put a recording function in place
// of the socket, so they see the exact line, or that none was passed on. The others talk over
// loopback to a ScriptedNode, whose actions are queued before the calls and are used up in order,
// one per connection, or to a port where nobody listens. Helpers turn exceptions into comparable
// codes and texts, and time-outs are chosen well apart from the node's delays so that the outcome
// shows which limit applied.
constexpr char LIMIT_MESSAGE[] = "RPC command exceeds 32768-byte TEXT RPC limit";

// A client whose transport notes every line it is given and answers `answer`.
// Its port has no listener, so a connection attempt could not go unnoticed.
TextRpcClient recording_client(const std::string& token, std::vector<std::string>& seen, std::string answer = "ok") {
  // The function holds seen by reference, so the vector must outlive the client, while answer is
  // copied into it.
  return TextRpcClient("127.0.0.1", closed_loopback_port(), token, 1.0, [&seen, answer](const std::string& line) {
    seen.push_back(line);
    return answer;
  });
}

// Compares the whole message, not a part of it. A missing exception is recorded as a failure
// without ending the test, so loops over cases go on to the next one; an exception of another type
// is not caught here.
void expect_wallet_error(const std::function<void()>& fn, const std::string& message) {
  try {
    fn();
    ADD_FAILURE() << "no WalletError; expected: " << message;
  } catch (const WalletError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// A system error with err as its code and the system's text for it.
void expect_system_error(const std::function<void()>& fn, int err) {
  try {
    fn();
    ADD_FAILURE() << "no std::system_error; expected: " << ::strerror(err);
  } catch (const std::system_error& e) {
    // Comparing with std::errc goes by the meaning of the code, so it holds for both the system
    // and the generic category. The text is matched as a substring because what() may put a
    // context in front of it.
    EXPECT_TRUE(e.code() == std::errc(err)) << e.what();
    EXPECT_THAT(e.what(), HasSubstr(::strerror(err)));
  }
}

// The reply, or the failure in words, so that a mismatch shows which.
std::string call_or_error(TextRpcClient& rpc, std::string_view command) {
  try {
    return rpc.call(command);
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  }
}

// Starts a new node for the one call, so a reply cannot be left over for the next case. The node
// closes after its reply, which is what ends a reply without a line feed.
std::string call_once(const std::string& node_reply) {
  ScriptedNode node;
  node.reply(node_reply);
  TextRpcClient rpc("127.0.0.1", node.port(), "", 5.0);
  return call_or_error(rpc, "getinfo");
}

// SIGPIPE left to kill the process for the test's duration, whatever started
// it: a send without MSG_NOSIGNAL must not go unnoticed.
class SigpipeDefault {
 public:
  SigpipeDefault() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, &_old);
  }
  // Puts back the handling found at construction. Copying is deleted because a second object would
  // restore it again, possibly in the middle of another test.
  ~SigpipeDefault() { ::sigaction(SIGPIPE, &_old, nullptr); }
  SigpipeDefault(const SigpipeDefault&) = delete;
  SigpipeDefault& operator=(const SigpipeDefault&) = delete;

 private:
  struct sigaction _old {};
};

// Waits up to 5 s for the peer's reset to reach sock.
bool reset_arrives(const Fd& sock) {
  for (int i = 0; i < 50; ++i) {
    // No events are asked for, since poll reports POLLHUP and POLLERR regardless. Fifty waits of
    // 100 ms make up the 5 s.
    pollfd pfd{sock.get(), 0, 0};
    if (::poll(&pfd, 1, 100) > 0 && (pfd.revents & (POLLHUP | POLLERR)) != 0) return true;
  }
  return false;
}

std::size_t open_fd_count() {
  // The iterator has a descriptor of its own open while it counts. That adds the same one to both
  // counts, so comparing them still works.
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

TEST(RpcRequestLineTest, PutsTheTokenInFrontAndTrimsOnlyWithAToken) {
  // With a token, the token, one space and the command are joined first and the result is then
  // trimmed at both ends. "tok " and "getinfo" keep two spaces between them, "tok" with an empty
  // command loses its trailing space, and a token of blanks vanishes, leaving "getinfo". Without a
  // token, " getinfo " goes out as it is.
  struct Case {
    std::string token, command, line;
  } cases[] = {
      {"", "getinfo", "getinfo"},          {"", " getinfo ", " getinfo "},      {"", "", ""},
      {"tok", "getinfo", "tok getinfo"},   {"  tok", "getinfo", "tok getinfo"}, {"tok", "getinfo \t", "tok getinfo"},
      {"tok ", "getinfo", "tok  getinfo"}, {"tok", " getinfo", "tok  getinfo"}, {"tok", "", "tok"},
      {" \t", "getinfo", "getinfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("token '" + c.token + "' command '" + c.command + "'");
    std::vector<std::string> seen;
    TextRpcClient rpc = recording_client(c.token, seen);
    EXPECT_EQ(rpc.call(c.command), "ok");
    EXPECT_EQ(seen, std::vector<std::string>{c.line});
    EXPECT_EQ(rpc.sent(), std::vector<std::string>{c.line});
  }
}

TEST(RpcRequestLineTest, RefusesLineBreaksBeforeAnythingIsSentOrRecorded) {
  for (const std::string token : {"", "tok"}) {
    // "getinfo\n" is refused with a token too, so the trimming at the end of the line does not
    // rescue a command that ends in a line break.
    for (const std::string command : {"get\ninfo", "getinfo\n", "\rgetinfo", "a\r\nb", "\n"}) {
      SCOPED_TRACE("token '" + token + "' command '" + command + "'");
      std::vector<std::string> seen;
      TextRpcClient rpc = recording_client(token, seen);
      // A good call first, so that sent() and seen hold one line and the checks below can tell
      // "unchanged" from "emptied".
      rpc.call("getinfo");
      const std::vector<std::string> before = rpc.sent();
      expect_wallet_error([&] { rpc.call(command); }, "RPC command must be a single line");
      EXPECT_EQ(rpc.sent(), before);
      EXPECT_EQ(seen.size(), 1u);
    }
  }
}

// A command that would carry the private key to the node is refused before
// the transport sees it, whichever token goes in front; one that only
// begins with such a name is a command of its own.
TEST(RpcRequestLineTest, RefusesForbiddenCommandsBeforeTheTransportIsCalled) {
  for (const std::string token : {"", "tok"}) {
    // The rows cover blanks in front of the name, a tab as the separator and a name without
    // arguments.
    for (const char* command : {"sendtx a b", "  sendtx_hash a", "sign_message\thello", "sendtx"}) {
      SCOPED_TRACE("token '" + token + "' command '" + command + "'");
      std::vector<std::string> seen;
      TextRpcClient rpc = recording_client(token, seen);
      const std::string word(command_word(command));
      expect_wallet_error([&] { rpc.call(command); }, "refusing insecure RPC command: " + word);
      EXPECT_TRUE(seen.empty());
      EXPECT_TRUE(rpc.sent().empty());
    }
    std::vector<std::string> seen;
    TextRpcClient rpc = recording_client(token, seen);
    // The name must match as a whole word, and only the first word counts: "sendtxx" differs from
    // "sendtx", and "sendtx" as an argument of getinfo is harmless.
    EXPECT_EQ(rpc.call("sendtxx a"), "ok");
    EXPECT_EQ(rpc.call("getinfo sendtx"), "ok");
    EXPECT_EQ(seen.size(), 2u);
  }
}

TEST(RpcRequestLineTest, LimitsTheFinalLineTo32768Bytes) {
  const std::string a = "a";
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The limit applies to the joined and trimmed line. Token "t", one space and 32766 bytes make
  // 32768, which passes; 32767 make one too many. Three blanks at either end do not count, as they
  // are gone before the measuring. The two-byte character repeated 16384 times also makes 32768,
  // though it is half as many characters.
  struct Case {
    const char* name;
    std::string token, command;
    bool accepted;
  } cases[] = {
      {"32768 bytes", "", repeat(a, 32768), true},
      {"32769 bytes", "", repeat(a, 32769), false},
      {"token makes 32768", "t", repeat(a, 32766), true},
      {"token makes 32769", "t", repeat(a, 32767), false},
      {"blanks before the token trimmed first", "   t", repeat(a, 32766), true},
      {"blanks after the command trimmed first", "t", repeat(a, 32766) + "   ", true},
      {"bytes, not characters: 32768", "", repeat("\xC3\xA9", 16384), true},
      {"bytes, not characters: 32769", "", repeat("\xC3\xA9", 16384) + a, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    TextRpcClient rpc = recording_client(c.token, seen);
    if (c.accepted) {
      EXPECT_EQ(rpc.call(c.command), "ok");
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].size(), 32768u);
      EXPECT_EQ(rpc.sent(), seen);
    } else {
      expect_wallet_error([&] { rpc.call(c.command); }, LIMIT_MESSAGE);
      EXPECT_TRUE(seen.empty());
      EXPECT_TRUE(rpc.sent().empty());
    }
  }
}

TEST(RpcRequestLineTest, ReturnsTheTransportsAnswerUnchanged) {
  // Through a socket this text would be cut at the first line break and its \xFF replaced. An
  // answer from a transport function gets neither treatment, which places both steps in the socket
  // exchange and not in call itself.
  const std::string answer = "first\r\nsecond\n\xFF third";
  std::vector<std::string> seen;
  TextRpcClient rpc = recording_client("", seen, answer);
  EXPECT_EQ(rpc.call("getinfo"), answer);
}

TEST(RpcRequestLineTest, KeepsTheLineRecordedWhenTheExchangeFails) {
  // No transport function is given, so the client really tries to connect and is refused. The line
  // is still in sent(), which means it is recorded before the exchange begins.
  TextRpcClient rpc("127.0.0.1", closed_loopback_port(), "tok", 1.0);
  EXPECT_THROW(rpc.call("getinfo"), std::system_error);
  EXPECT_EQ(rpc.sent(), std::vector<std::string>{"tok getinfo"});
}

TEST(RpcWireTest, SendsTheLineAndOneLfOnAConnectionPerCall) {
  ScriptedNode node;
  node.reply("a\n").reply("b\n").reply("c\n");
  TextRpcClient with_token("127.0.0.1", node.port(), "tok", 5.0);
  TextRpcClient without("127.0.0.1", node.port(), "", 5.0);
  // The line feed is not part of the limit: 32768 bytes are allowed and 32769 go over the wire.
  const std::string longest(32768, 'x');
  EXPECT_EQ(call_or_error(with_token, "getinfo"), "a");
  // The trailing blank is trimmed because this client has a token; the two blanks inside the
  // command stay.
  EXPECT_EQ(call_or_error(with_token, "getbalance  abc "), "b");
  EXPECT_EQ(call_or_error(without, longest), "c");
  EXPECT_EQ(node.received_all(), (std::vector<std::string>{"tok getinfo\n", "tok getbalance  abc\n", longest + "\n"}));
}

TEST(RpcReplyTest, ReturnsTheFirstLineDecoded) {
  // A lone CR ends the line just as LF does, and what follows the first break is dropped before
  // decoding, so a bad byte there leaves no trace. Bytes that are not valid UTF-8 become U+FFFD,
  // written EF BF BD: the cut-off pair E2 82 gives one such mark and the "x" after it survives. A
  // close without a reply gives the same empty string as an empty line.
  struct Case {
    const char* name;
    std::string reply, result;
  } cases[] = {
      {"LF", "ok height=7\n", "ok height=7"},
      {"CR LF", "ok\r\n", "ok"},
      {"lone CR", "ok\rnext\n", "ok"},
      {"two lines", "first\nsecond\n", "first"},
      {"closed without LF", "no line break", "no line break"},
      {"closed without reply", "", ""},
      {"empty line", "\n", ""},
      {"truncated sequence", "caf\xE2\x82x\n", "caf\xEF\xBF\xBDx"},
      {"invalid byte", "\xFF\n", "\xEF\xBF\xBD"},
      {"four-byte character", "\xF0\x9F\x98\x80\n", "\xF0\x9F\x98\x80"},
      {"invalid byte after the LF", "ok\n\xFF", "ok"},
      {"NUL kept", std::string("a\0b\n", 4), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call_once(c.reply), c.result);
  }
}

TEST(RpcReplyTest, JoinsPiecesBeforeDecoding) {
  // The pieces split characters between their bytes. Decoding piece by piece would turn C3 and A9
  // into replacement marks instead of one character, so the bytes must be gathered first.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string result;
  } cases[] = {
      {"split word", {"par", "tial ", "line\n"}, "partial line"},
      {"split character", {"caf\xC3", "\xA9 ok\n"}, "caf\xC3\xA9 ok"},
      {"split four-byte character", {"\xF0\x9F", "\x98", "\x80\n"}, "\xF0\x9F\x98\x80"},
      {"CR then LF", {"ab\r", "\ncd\n"}, "ab"},
      {"closed without LF", {"no ", "line ", "break"}, "no line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNode node;
    node.reply_in_pieces(c.pieces);
    TextRpcClient rpc("127.0.0.1", node.port(), "", 5.0);
    EXPECT_EQ(call_or_error(rpc, "getinfo"), c.result);
  }
}

TEST(RpcReplyTest, ReadsPastTheLineLimitUntilLfOrClose) {
  // The 32768-byte limit binds requests, not replies. These replies go beyond it and end by a
  // close, or have their line feed past it.
  const std::string endless(100000, 'z');
  EXPECT_EQ(call_once(endless), endless);
  const std::string longest(32768, 'y');
  EXPECT_EQ(call_once(longest + "\ntail"), longest);
  EXPECT_EQ(call_once(std::string(40000, 'w') + "\r\n"), std::string(40000, 'w'));
}

// The rule at a lowered limit, in milliseconds; the real 16 MiB is met end to
// end by the wallet against a node that never ends its line
// (hostile_node_test.cc). The limit is not a multiple of the reads' size.
TEST(RpcReplyTest, TakesItsLimitWithoutALineBreakAndNoMore) {
  const std::size_t cap = 100000;
  const std::string at_cap(cap, 'z');
  {
    ScriptedNode node;
    node.reply(at_cap);
    TextRpcClient rpc("127.0.0.1", node.port(), "", 5.0);
    rpc.set_max_reply_bytes(cap);
    const std::string reply = call_or_error(rpc, "getinfo");
    EXPECT_TRUE(reply == at_cap) << reply.size() << " bytes: " << reply.substr(0, 80);
  }

  // One byte more fails at once, whether the node then closes or waits: the
  // client's time-out is far longer than the test.
  struct Case {
    const char* name;
    test_support::NodeAction::End end;
  } cases[] = {{"then closed", test_support::NodeAction::End::CLOSE},
               {"then held open", test_support::NodeAction::End::HOLD}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNode node;
    test_support::NodeAction action;
    action.pieces = {at_cap + "z"};
    action.end = c.end;
    node.add(action);
    TextRpcClient rpc("127.0.0.1", node.port(), "", 20.0);
    rpc.set_max_reply_bytes(cap);
    expect_wallet_error([&] { rpc.call("getinfo"); }, "node reply exceeds 100000 bytes without a line break");
  }
}

TEST(RpcFailureTest, ConnectionRefused) {
  TextRpcClient rpc("127.0.0.1", closed_loopback_port(), "", 1.0);
  expect_system_error([&] { rpc.call("getinfo"); }, ECONNREFUSED);
}

TEST(RpcFailureTest, TimesOutWhenTheNodeNeverAnswers) {
  ScriptedNode node;
  node.hold_open();
  TextRpcClient rpc("127.0.0.1", node.port(), "", 0.05);
  expect_system_error([&] { rpc.call("getinfo"); }, ETIMEDOUT);
  // The request did arrive, so the time ran out while waiting for the reply and not while
  // connecting.
  EXPECT_EQ(node.received(0), "getinfo\n");
}

TEST(RpcFailureTest, TheCallsTimeoutReplacesTheClients) {
  // The node answers after 0.6 s: only the 0.1 s time-outs expire first.
  struct Case {
    const char* name;
    double client_timeout;
    std::optional<double> call_timeout;
    bool times_out;
  } cases[] = {
      {"client's", 0.1, std::nullopt, true},
      {"call's shorter", 30.0, 0.1, true},
      {"call's longer", 0.1, 30.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNode node;
    // The empty first piece sends no bytes but starts the delay, so the first byte comes after
    // about 600 ms. With the client's 0.1 s alone that is too late; with 30 s given to the call it
    // is in time, even though the client's own value is still 0.1 s.
    node.reply_in_pieces({"", "late\n"}, std::chrono::milliseconds(600));
    TextRpcClient rpc("127.0.0.1", node.port(), "", c.client_timeout);
    if (c.times_out) {
      expect_system_error([&] { rpc.call("getinfo", c.call_timeout); }, ETIMEDOUT);
    } else {
      EXPECT_EQ(rpc.call("getinfo", c.call_timeout), "late");
    }
  }
}

// A call that may wait long for its answer (mine waits a day) is not held
// for as long by a node that has begun its reply and trickles the rest: once
// the first byte has come, the rest must come within twice the client's own
// time-out. A node that answers late but at once is still heard.
TEST(RpcFailureTest, ALongCallsReplyMustComeQuicklyOnceItHasBegun) {
  {
    ScriptedNode node;
    // The first byte comes early and starts the shorter limit, twice 0.1 s, so the call ends after
    // about 0.2 s of a trickle that would last 1.5 s.
    node.reply_in_pieces(std::vector<std::string>(50, "m"), std::chrono::milliseconds(30));  // 1.5 s of trickle
    TextRpcClient rpc("127.0.0.1", node.port(), "", 0.1);
    expect_system_error([&] { rpc.call("mine x", 3600.0); }, ETIMEDOUT);
  }
  ScriptedNode node;
  // Here 400 ms pass before the first byte, longer than the 0.2 s limit. That limit has not
  // started yet, so the 3600 s of the call still apply, and the line then comes in one piece.
  node.reply_in_pieces({"", "mined height=4\n"}, std::chrono::milliseconds(400));
  TextRpcClient rpc("127.0.0.1", node.port(), "", 0.1);
  EXPECT_EQ(rpc.call("mine x", 3600.0), "mined height=4");
}

// The wallet's own mine goes that way too.
TEST(RpcFailureTest, MineEndsATrickleAsOtherCommandsDo) {
  ScriptedNode node;
  // The bytes hold no line feed, so if the trickle could run to its end the close would complete
  // the reply and no ETIMEDOUT would come.
  node.reply_in_pieces(std::vector<std::string>(50, "m"), std::chrono::milliseconds(30));
  TextRpcClient rpc("127.0.0.1", node.port(), "", 0.1);
  WalletStore store("unused.wallet");
  WalletClient client(rpc, store);
  expect_system_error([&] { client.mine("addr"); }, ETIMEDOUT);
}

TEST(RpcFailureTest, ANodeClosingDuringALongLineIsAnErrorOrNoReply) {
  const SigpipeDefault sigpipe;
  // A small receive window keeps the client sending longer.
  ScriptedNode node("127.0.0.1", 2048);
  // Five rounds, because the outcome depends on when the close meets the sending: the client may
  // get an error from the send or the receive, or read the end of the stream as an empty reply.
  // SIGPIPE has its default action here, so a send that raised it would end the whole test
  // program.
  for (int i = 0; i < 5; ++i) node.close_early();
  TextRpcClient rpc("127.0.0.1", node.port(), "", 5.0);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    try {
      EXPECT_EQ(rpc.call(std::string(32768, 'x')), "");
    } catch (const std::system_error& e) {
      EXPECT_THAT(e.what(), AnyOf(HasSubstr(::strerror(ECONNRESET)), HasSubstr(::strerror(EPIPE))));
    }
  }
  EXPECT_EQ(node.received_all().size(), 5u);
}

TEST(RpcFailureTest, SendingAfterTheNodeHasGoneIsEpipeNotSigpipe) {
  const SigpipeDefault sigpipe;
  ScriptedNode node;
  node.close_early();
  const Fd sock = connect_tcp("127.0.0.1", node.port(), 5.0);
  send_all(sock, "g", 5.0);
  EXPECT_EQ(node.received(0), "g");
  // Without this wait the second send could be taken by the kernel before news of the close has
  // arrived, and it would then succeed.
  ASSERT_TRUE(reset_arrives(sock));
  expect_system_error([&] { send_all(sock, "etinfo\n", 5.0); }, EPIPE);
}

TEST(RpcFailureTest, ClosesTheSocketOnEveryPath) {
  ScriptedNode node;
  // The six actions match, in order, the six calls below that reach this node. The refused client
  // and the over-long line do not connect to it, so the count at the end is 6 and not 8.
  node.reply("warm-up\n").reply("ok\n").close_without_reply().hold_open().reply(std::string(40000, 'z')).close_early();
  TextRpcClient rpc("127.0.0.1", node.port(), "", 0.1);
  TextRpcClient refused("127.0.0.1", closed_loopback_port(), "", 0.3);
  rpc.call("getinfo");  // name service and allocator set themselves up
  node.received(0);     // and the node has closed its end of it
  // Taken after the warm-up and while the node is still listening, so descriptors that stay open
  // for the whole test are in both counts.
  const std::size_t before = open_fd_count();

  EXPECT_EQ(rpc.call("getinfo"), "ok");
  EXPECT_EQ(rpc.call("getinfo"), "");
  EXPECT_THROW(rpc.call("getinfo"), std::system_error);  // held open: time-out
  EXPECT_EQ(rpc.call("getinfo").size(), 40000u);
  try {
    rpc.call("getinfo");  // reset: an error, or nothing read before it
  } catch (const std::system_error&) {
  }
  EXPECT_THROW(refused.call("getinfo"), std::system_error);
  EXPECT_THROW(rpc.call(std::string(32769, 'x')), WalletError);
  EXPECT_EQ(node.received_all().size(), 6u);  // the node has closed its ends too

  EXPECT_EQ(open_fd_count(), before);
}

TEST(RpcHostTest, RefusesAllButTheThreeLoopbackNames) {
  for (const char* host : {"LOCALHOST", "127.0.0.2", "[::1]", "10.0.0.1", "", "localhost.", " 127.0.0.1",
                           "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(std::string("'") + host + "'");
    const std::string message = "wallet client refuses non-loopback RPC hosts";
    expect_wallet_error([&] { assert_loopback_host(host); }, message);
    // The constructor makes the check itself, so a client for a refused host cannot exist and no
    // call is needed to find out.
    expect_wallet_error([&] { TextRpcClient rpc(host, closed_loopback_port()); }, message);
  }
  for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
    SCOPED_TRACE(host);
    EXPECT_NO_THROW(assert_loopback_host(host));
    // Nothing listens on this port and still nothing is thrown: constructing a client does not
    // connect.
    EXPECT_NO_THROW(TextRpcClient rpc(host, closed_loopback_port()));
  }
}

TEST(RpcHostTest, LocalhostReachesANodeOnlyOnIpv4Loopback) {
  ScriptedNode node("127.0.0.1");
  node.reply("v4\n");
  // Together with the IPv6 test below, this shows that "localhost" is not tied to one address
  // family. A client that tried a single fixed family would fail one of the two.
  TextRpcClient rpc("localhost", node.port(), "", 5.0);
  EXPECT_EQ(call_or_error(rpc, "getinfo"), "v4");
}

TEST(RpcHostTest, LocalhostReachesANodeOnlyOnIpv6Loopback) {
  if (!test_support::ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ScriptedNode node("::1");
  node.reply("v6 by address\n").reply("v6 by name\n");
  // Connecting by address first shows that the IPv6 node answers at all, so a failure in the
  // second half alone points to how the name is resolved or its addresses are tried.
  TextRpcClient by_address("::1", node.port(), "", 5.0);
  EXPECT_EQ(call_or_error(by_address, "getinfo"), "v6 by address");
  TextRpcClient by_name("localhost", node.port(), "", 5.0);
  EXPECT_EQ(call_or_error(by_name, "getinfo"), "v6 by name");
}

}  // namespace
}  // namespace talvorn
