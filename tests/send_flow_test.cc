// The send flow through WalletClient, with the node's replies scripted and an
// injected signer: which lines go out, what comes back, and what the wallet
// file holds afterwards.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <functional>

#include "app/wallet_client.h"
#include "common/errors.h"
#include "support/records.h"
#include "support/reply_queue.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::PATTERN_ADDRESS;
using test_support::pattern_public_key;
using test_support::pattern_record;
using test_support::pattern_wallet_text;
using test_support::read_file;
using test_support::TempDir;

// The default recipient: 128 characters, none of them whitespace, and different from
// PATTERN_ADDRESS, so it passes the recipient checks and a failing test fails for its own reason.
const std::string TO = std::string(128, 'e');
const std::string SIG = "5151";

// Builds the exact request line a test expects, fields separated by single spaces: tx_build(25, 3,
// 4) ends in "25 3 4" for amount, fee and nonce. Comparing whole lines means a swapped or missing
// field fails the test.
std::string tx_build(std::int64_t amount, std::int64_t fee, std::int64_t nonce, const std::string& to = TO) {
  return "tx_build " + std::string(PATTERN_ADDRESS) + " " + pattern_public_key() + " " + to + " " +
         std::to_string(amount) + " " + std::to_string(fee) + " " + std::to_string(nonce);
}

// Repeats the fields of tx_build in the same order and adds the signature as the last word. The
// recipient is fixed to TO, so this helper fits only sends that go there.
std::string sendtx(std::int64_t amount, std::int64_t fee, std::int64_t nonce, const std::string& sig = SIG) {
  return "sendtx_signed_hash " + std::string(PATTERN_ADDRESS) + " " + pattern_public_key() + " " + TO + " " +
         std::to_string(amount) + " " + std::to_string(fee) + " " + std::to_string(nonce) + " " + sig;
}

// A wallet on disk, a node that answers from a queue, and a signer that
// records what it was asked to sign.
class SendFlowTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, not the order written here: _dir must exist
  // before _store takes a path in it, and _replies before the reply queue is made over it.
  SendFlowTest()
      : _store(_dir / "w.wallet"),
        _rpc(std::string(DEFAULT_RPC_HOST), DEFAULT_RPC_PORT, "", 8.0,
             [this, next = test_support::reply_queue(_replies)](const std::string& line) {
               // The hook runs before the reply is taken from the queue, so a test can change the
               // world between a request and its answer. The check is needed because calling an
               // empty std::function throws.
               if (_on_line) _on_line(line);
               return next(line);
             }),
        _client(_rpc, _store, {.signer = [this](const std::string& key, std::string_view message) {
                  // The message is recorded before the key is compared, and EXPECT_EQ does not
                  // stop the call, so a wrong key is reported while the flow goes on. _signature
                  // is read at each call, which lets a test change it after the fixture is built.
                  _signed.emplace_back(message);
                  EXPECT_EQ(key, test_support::pattern_private_key());
                  return _signature;
                }}) {}

  // Also takes the snapshot that ExpectWalletUnchanged compares with, so it must come first in
  // such tests. It does not reset the lines sent or signed; loops clear the sent lines themselves.
  void SaveWallet(std::int64_t nonce) {
    (void)_store.save(pattern_record(nonce));
    _saved_text = read_file(_store.path);
  }
  std::string Send(std::int64_t amount, std::optional<std::int64_t> fee, const std::string& to = TO) {
    return _client.send(to, amount, fee);
  }
  // Turns the expected WalletError into its text for comparison. A send that succeeds is marked as
  // a failure here with ADD_FAILURE, because FAIL cannot be used in a function that returns a
  // value. Exceptions of other types pass through and fail the test.
  std::string SendError(std::int64_t amount, std::optional<std::int64_t> fee, const std::string& to = TO) {
    try {
      Send(amount, fee, to);
    } catch (const WalletError& e) {
      return e.what();
    }
    ADD_FAILURE() << "send succeeded";
    return "";
  }
  // Compares the whole text of the file, so a rewrite that changed anything besides the nonce
  // would show as well.
  void ExpectWalletUnchanged() { EXPECT_EQ(read_file(_store.path), _saved_text); }
  std::int64_t StoredNonce() { return _store.load().next_nonce; }

  TempDir _dir;
  WalletStore _store;
  std::deque<std::string> _replies;
  std::function<void(const std::string&)> _on_line;  // called with every line before its reply
  TextRpcClient _rpc;
  std::string _signature = SIG;
  std::vector<std::string> _signed;
  WalletClient _client;
  std::string _saved_text;
};

TEST_F(SendFlowTest, AcceptedAtOnceStoresTheNextNonce) {
  SaveWallet(4);
  // Replies are used in order, one for each line sent: the first answers tx_build, the second
  // sendtx_signed_hash. The send uses nonce 4 and leaves 5 for the next one.
  _replies = {"sign_hash=c0ffee txid=1", "accepted txid=1"};
  EXPECT_EQ(Send(25, 3), "accepted txid=1");
  EXPECT_EQ(_rpc.sent(), (std::vector<std::string>{tx_build(25, 3, 4), sendtx(25, 3, 4)}));
  EXPECT_EQ(StoredNonce(), 5);
}

TEST_F(SendFlowTest, SignsTheSignHashTextNotDecodedBytes) {
  SaveWallet(1);
  _replies = {"ok sign_hash=c0ffee00 other=x", "accepted"};
  Send(1, 0);
  // Eight characters of text: hex decoding would have made four bytes.
  EXPECT_EQ(_signed, std::vector<std::string>{"c0ffee00"});
}

// A missing field, an error reply and a negative value all give a fee of 0, even when the error
// text names recommended_min_fee. A leading plus sign is accepted, so "+7" gives 7.
TEST_F(SendFlowTest, ChoosesTheFeeOnce) {
  struct Case {
    const char* fee_info;
    std::int64_t fee;
  } cases[] = {
      {"recommended_min_fee=12 mempool=3", 12},
      {"mempool=3", 0},
      {"error: recommended_min_fee unavailable", 0},
      {"error: fee_info failed", 0},
      {"recommended_min_fee=-5", 0},
      {"recommended_min_fee=+7", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fee_info);
    SaveWallet(1);
    _rpc.clear_sent();
    // The nonce error forces a second round, which shows that the fee is kept: with 12
    // recommended, the lines are fee_info once, then builds with fee 12 at nonces 1 and 2, then
    // the submission at nonce 2.
    _replies = {c.fee_info, "error: bad nonce", "sign_hash=aa", "accepted"};
    Send(10, std::nullopt);
    EXPECT_EQ(_rpc.sent(), (std::vector<std::string>{"fee_info", tx_build(10, c.fee, 1), tx_build(10, c.fee, 2),
                                                     sendtx(10, c.fee, 2)}));
  }
}

// A field that is present but unusable is an error, unlike an absent one, which means 0. The last
// value has twenty digits and lies beyond the 64-bit maximum of 9223372036854775807.
TEST_F(SendFlowTest, NonIntegerRecommendedFeeStopsBeforeBuilding) {
  for (const char* reply : {"recommended_min_fee=abc", "recommended_min_fee=", "recommended_min_fee=1.5",
                            "recommended_min_fee=99999999999999999999"}) {
    SCOPED_TRACE(reply);
    SaveWallet(1);
    _rpc.clear_sent();
    _replies = {reply};
    EXPECT_EQ(SendError(10, std::nullopt), "fee_info returned a non-integer recommended_min_fee");
    EXPECT_EQ(_rpc.sent(), std::vector<std::string>{"fee_info"});
  }
}

// Some recipients below are split into two literals because a hex escape takes every hex digit
// that follows it, and "cd" would be read as part of the byte before it.
TEST_F(SendFlowTest, ChecksBeforeTheWalletIsRead) {
  // No wallet file: these fail on their own checks, before load.
  struct Case {
    std::int64_t amount;
    std::string to;
    const char* message;
  } cases[] = {
      {0, TO, "amount must be > 0"},
      {-5, TO, "amount must be > 0"},
      {1, "", "recipient address is invalid"},
      {1, "ab cd", "recipient address is invalid"},
      {1, "ab\tcd", "recipient address is invalid"},
      {1,
       "ab\xc2\xa0"
       "cd",
       "recipient address is invalid"},
      // The first and the last of the wider spaces, two bytes and three.
      {1, "ab\xc2\x85", "recipient address is invalid"},
      {1,
       "\xe2\x81\x9f"
       "cd",
       "recipient address is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(SendError(c.amount, 1, c.to), c.message);
  }
  // With a good amount and recipient the flow gets as far as the load, which then fails. This
  // shows that the errors above came from earlier checks.
  EXPECT_EQ(SendError(1, 1), "wallet file not found: " + _store.path);
  EXPECT_TRUE(_rpc.sent().empty());
}

TEST_F(SendFlowTest, ChecksAfterTheWalletIsRead) {
  SaveWallet(1);
  EXPECT_EQ(SendError(1, 1, PATTERN_ADDRESS), "refusing to send to the same address");
  EXPECT_EQ(SendError(1, -1), "fee must be >= 0");
  EXPECT_TRUE(_rpc.sent().empty());
  ExpectWalletUnchanged();
}

// Stored values 0 and -4 are both raised to 1 for the send, so the next nonce stored is 2 and not
// 1 or -3.
TEST_F(SendFlowTest, StartsAtNonceOneForAWalletBelowIt) {
  for (std::int64_t stored : {0, -4}) {
    SCOPED_TRACE(stored);
    SaveWallet(stored);
    _rpc.clear_sent();
    _replies = {"sign_hash=aa", "accepted"};
    Send(2, 1);
    EXPECT_EQ(_rpc.sent().front(), tx_build(2, 1, 1));
    EXPECT_EQ(StoredNonce(), 2);
  }
}

// Each reply that reports a nonce error moves the nonce up by one, here from 7 to 14, and the
// eighth such error is passed on as it stands. No build succeeds, so the signer is never called.
TEST_F(SendFlowTest, EightNonceErrorsEndWithTheLastOne) {
  SaveWallet(7);
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) {
    _replies.push_back("error: nonce too low #" + std::to_string(i));
    expected.push_back(tx_build(5, 1, 7 + i));
  }
  EXPECT_EQ(SendError(5, 1), "error: nonce too low #7");
  EXPECT_EQ(_rpc.sent(), expected);
  EXPECT_TRUE(_signed.empty());
  ExpectWalletUnchanged();
}

// A nonce error from the submission is retried just like one from the build. The new round builds
// and signs again, since the old signature belongs to the old hash: "01" is signed for nonce 11
// and "02" for nonce 12.
TEST_F(SendFlowTest, AcceptedOnTheThirdAttempt) {
  SaveWallet(10);
  _replies = {"error: bad nonce", "sign_hash=01", "error: stale nonce, expected 12", "sign_hash=02", "accepted txid=9"};
  EXPECT_EQ(Send(5, 2), "accepted txid=9");
  EXPECT_EQ(_rpc.sent(), (std::vector<std::string>{tx_build(5, 2, 10), tx_build(5, 2, 11), sendtx(5, 2, 11),
                                                   tx_build(5, 2, 12), sendtx(5, 2, 12)}));
  EXPECT_EQ(_signed, (std::vector<std::string>{"01", "02"}));
  EXPECT_EQ(StoredNonce(), 13);
}

// None of these failures is a nonce error, so none is retried, as the count of lines sent shows.
// An empty sign_hash value counts as a missing one.
TEST_F(SendFlowTest, NodeFailuresLeaveTheWalletAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    std::string message;
    std::size_t lines_sent;
  } cases[] = {
      {"tx_build error", {"error: insufficient funds"}, "error: insufficient funds", 1},
      {"no sign_hash", {"ok txid=5 sign_hash="}, "tx_build did not return sign_hash: ok txid=5 sign_hash=", 1},
      {"submission error", {"sign_hash=ab", "error: invalid signature"}, "error: invalid signature", 2},
      {"silent submission", {"sign_hash=ab", ""}, "node closed the connection without answering sendtx_signed_hash", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveWallet(3);
    _rpc.clear_sent();
    _replies.assign(c.replies.begin(), c.replies.end());
    EXPECT_EQ(SendError(1, 1), c.message);
    EXPECT_EQ(_rpc.sent().size(), c.lines_sent);
    ExpectWalletUnchanged();
  }
}

TEST_F(SendFlowTest, DropsThePqPrefix) {
  SaveWallet(1);
  _signature = "pq=abcdef";
  _replies = {"sign_hash=aa", "accepted"};
  Send(1, 1);
  EXPECT_EQ(_rpc.sent().back(), sendtx(1, 1, 1, "abcdef"));
}

// The key is found inside a longer signature and in either letter case. The build line has already
// gone out by then, but the submission has not.
TEST_F(SendFlowTest, ASignatureHoldingThePrivateKeyIsNeverSent) {
  std::string upper_key = test_support::pattern_private_key();
  for (char& c : upper_key) c = static_cast<char>(std::toupper(c));
  for (const std::string& signature : {"00" + test_support::pattern_private_key() + "00", "pq=" + upper_key}) {
    SCOPED_TRACE(signature.substr(0, 6));
    SaveWallet(1);
    _rpc.clear_sent();
    _signature = signature;
    _replies = {"sign_hash=aa"};
    EXPECT_EQ(SendError(1, 1), "refusing to continue: signature unexpectedly contains the private key");
    EXPECT_EQ(_rpc.sent(), std::vector<std::string>{tx_build(1, 1, 1)});
    ExpectWalletUnchanged();
  }
}

// Earlier lines are planted as if already sent. The command is the first word after leading spaces
// and the token, and the token is trimmed before it is matched: " tok " still lets "sendtx" be
// found in "tok sendtx a".
TEST_F(SendFlowTest, TheGuardReadsTheWholeHistory) {
  std::string upper_key = test_support::pattern_private_key();
  for (char& c : upper_key) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string token;
    std::string earlier_line;
    std::string message;
  } cases[] = {
      {"", "sign_message hello", "refusing insecure RPC command: sign_message"},
      {"", "  sendtx a b", "refusing insecure RPC command: sendtx"},
      {"tok", "tok sendtx_hash a", "refusing insecure RPC command: sendtx_hash"},
      {" tok ", "tok sendtx a", "refusing insecure RPC command: sendtx"},
      {"", "getinfo " + upper_key, "private key leaked onto the TEXT RPC line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.earlier_line.substr(0, 20));
    SaveWallet(1);
    _rpc.set_sent({c.earlier_line});
    _rpc.set_token(c.token);
    _replies = {"sign_hash=aa", "accepted"};
    EXPECT_EQ(SendError(1, 1), c.message);
    // The submission went out; the guard stopped the flow before its reply counted.
    EXPECT_EQ(_rpc.sent().size(), 3u);
    ExpectWalletUnchanged();
  }
}

// The first line opens with the token, so its command is getinfo. The second is a longer word, and
// the third has the forbidden word only as an argument.
TEST_F(SendFlowTest, WordsThatOnlyResembleForbiddenCommandsPass) {
  SaveWallet(1);
  _rpc.set_token("sendtx");
  _rpc.set_sent({"sendtx getinfo", "sendtxx a", "getinfo sendtx"});
  _replies = {"sign_hash=aa", "accepted"};
  EXPECT_EQ(Send(1, 1), "accepted");
}

// Signed overflow is undefined in C++, so the step to the next nonce must be checked before it is
// made. An acceptance needs that step to store the nonce, and a nonce error needs it to retry;
// both are tried here.
TEST_F(SendFlowTest, NoncesNeverWrap) {
  SaveWallet(INT64_MAX);
  _replies = {"sign_hash=aa", "accepted"};
  EXPECT_EQ(SendError(1, 1), "nonce 9223372036854775807 has no successor in 64 bits");
  ExpectWalletUnchanged();
  _replies = {"error: nonce"};
  EXPECT_EQ(SendError(1, 1), "nonce 9223372036854775807 has no successor in 64 bits");
}

TEST_F(SendFlowTest, StartNonceReplacesTheWalletsNextNonce) {
  SaveWallet(3);
  _replies = {"error: nonce too low", "sign_hash=aa", "accepted"};
  EXPECT_EQ(_client.send(TO, 1, 1, 7), "accepted");
  EXPECT_EQ(_rpc.sent(), (std::vector<std::string>{tx_build(1, 1, 7), tx_build(1, 1, 8), sendtx(1, 1, 8)}));
  EXPECT_EQ(StoredNonce(), 9);
  // A start below the wallet's own is taken as given: the chain may be behind.
  _replies = {"sign_hash=aa", "accepted"};
  // Without this, front() would still return the build line with nonce 7 from the first send.
  _rpc.clear_sent();
  EXPECT_EQ(_client.send(TO, 1, 1, 2), "accepted");
  EXPECT_EQ(_rpc.sent().front(), tx_build(1, 1, 2));
  // The stored nonce goes down from 9 to 3: it follows the nonce just used and is not kept at the
  // highest one seen.
  EXPECT_EQ(StoredNonce(), 3);
}

// The check before every line stops the key before the node ever sees it,
// whatever field or case it hides in.
TEST_F(SendFlowTest, NoLineThatHoldsThePrivateKeyIsEverSent) {
  std::string upper = test_support::pattern_private_key();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string to;
    std::string token;
  } cases[] = {
      {"recipient", test_support::pattern_private_key(), ""},
      {"recipient in upper case", upper, ""},
      {"token", TO, test_support::pattern_private_key()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveWallet(1);
    _rpc.clear_sent();
    _rpc.set_token(c.token);
    // Both replies are queued although neither should be used. A full queue at the end shows that
    // the refusal came before the node was asked anything.
    _replies = {"sign_hash=aa", "accepted"};
    EXPECT_EQ(SendError(1, 1, c.to), "refusing to send a line that holds the private key");
    EXPECT_TRUE(_rpc.sent().empty());
    EXPECT_EQ(_replies.size(), 2u) << "the node was contacted";
    ExpectWalletUnchanged();
  }
}

TEST_F(SendFlowTest, AnAcceptedSendWhoseNonceCannotBeStoredSaysSo) {
  SaveWallet(4);
  // Between submission and save the wallet becomes writable by others,
  // which the save refuses.
  _on_line = [this](const std::string& line) {
    // The mode changes only when the submission goes out, so the wallet has already been loaded
    // under its original mode and only the save meets the group write bit.
    if (line.starts_with("sendtx_signed_hash")) ::chmod(_store.path.c_str(), 0660);
  };
  _replies = {"sign_hash=aa", "accepted txid=ab nonce=4"};
  try {
    // Send is used instead of SendError because the test also needs reply() from the exception,
    // which keeps the node's answer for the caller. The file still says 4, so the message has to
    // name 5 as the nonce to start from.
    Send(1, 1);
    FAIL() << "send reported plain success";
  } catch (const AcceptedButUnsaved& e) {
    EXPECT_EQ(e.reply(), "accepted txid=ab nonce=4");
    EXPECT_EQ(std::string(e.what()),
              "the node accepted the transaction with nonce 4, but the wallet file could not be updated (refusing "
              "wallet file " +
                  _store.path + ": group or others may write it (mode 0660)); start the next send with --nonce 5");
  }
  ExpectWalletUnchanged();
}

}  // namespace
}  // namespace talvorn
