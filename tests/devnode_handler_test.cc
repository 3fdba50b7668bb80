// The node's replies, line in and line out, with the chain in memory and a
// verifier that the test controls.

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "devnode/request_handler.h"
#include "support/devnode_keys.h"

namespace talvorn::devnode {
namespace {

using test_support::fake_key;
using test_support::fake_signature;
using test_support::FakeKey;

// Passes request lines straight to a RequestHandler, with no socket or process, and compares the
// replies. The fixture ties the handler to a Chain whose save callback can be made to fail, and to
// a verifier callback that records its arguments and answers as the test wishes. Most tests mine
// to give an account funds, then send transfers and read the outcome back through further
// requests. A hook inside the verifier lets a test act in the middle of a request, and a second
// thread does the same for the block time wait.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Holds copies, because the verifier is given string views that need not outlive the call.
struct VerifyCall {
  std::string pubkey, message, signature;
};

class DevnodeHandlerTest : public ::testing::Test {
 protected:
  // The members below are all initialized before the constructor's body runs, so the chain and the
  // callback's state are ready for the handler.
  DevnodeHandlerTest() { rebuild({}); }

  // Replaces the handler alone: the chain, the recorded calls and the switches stay. Not to be
  // called while another thread is inside the handler.
  void rebuild(HandlerConfig config) {
    handler = std::make_unique<RequestHandler>(
        chain,
        [this](std::string_view pubkey, std::string_view message, std::string_view signature) {
          // Recorded before the hook runs, so a call counts even when the hook throws.
          calls.push_back({std::string(pubkey), std::string(message), std::string(signature)});
          if (on_verify) on_verify();
          // Read after the hook, which may therefore still change the answer.
          return signature_valid;
        },
        std::move(config));
  }

  // Drops the word meant for the log; tests that check it call the handler directly.
  std::string call(const std::string& line) { return handler->handle(line).line; }

  // The six arguments that tx_build and sendtx_signed_hash share, in order; the latter takes a
  // signature after them. The numbers are signed so that a test can send a negative amount.
  static std::string fields(const FakeKey& from, const std::string& to, std::int64_t amount, std::int64_t fee,
                            std::int64_t nonce) {
    return from.address + " " + from.pubkey + " " + to + " " + std::to_string(amount) + " " + std::to_string(fee) +
           " " + std::to_string(nonce);
  }

  // Skips the 10 characters of "sign_hash=" and takes 64 digits. A reply without the field gives
  // an empty string, which a check of the size then reports.
  std::string sign_hash_of(const std::string& reply) {
    const std::size_t at = reply.find("sign_hash=");
    return at == std::string::npos ? "" : reply.substr(at + 10, 64);
  }

  const FakeKey alice = fake_key(3);
  const FakeKey bob = fake_key(4);
  bool signature_valid = true;
  std::function<void()> on_verify;
  std::vector<VerifyCall> calls;
  // Makes each later save throw a disk-full error until it is reset.
  bool fail_saves = false;
  // Minimum fee 10 and reward 1000, the numbers behind the balances and fees in the tests below.
  Chain chain{Ledger(Policy{10, 1000}), [this](const Change&) {
                if (fail_saves) throw std::system_error(ENOSPC, std::generic_category(), "write chain.state");
              }};
  // Declared last and so destroyed first, while the chain and the members that its callback uses
  // still exist.
  std::unique_ptr<RequestHandler> handler;
};

// Fixed outside this code base: SHA3-512 and SHA3-256 by Python's hashlib
// over the encodings that README.md describes.
TEST_F(DevnodeHandlerTest, SignHashIsTheDocumentedEncoding) {
  const FakeKey key = fake_key(3);
  // The fixed hashes depend on this key. If the test key ever changes, the test stops here and not
  // at a hash mismatch that is hard to explain.
  ASSERT_EQ(
      key.address,
      "ee91c33b288622c4ed1349561149a1808471a2b76a871faadd55fb662f4ee815f6a60b14850945d17ab50a5d7d0d5b92a47d8cf6683"
      "af81f5cd961bd68acfd37");
  call("mine " + key.address);
  // One block is not enough: six transfers cost 6 * 11 = 66 and the documented one 1234 + 10 =
  // 1244, together 1310 of the 2000 mined.
  call("mine " + key.address);
  // docs/TRANSACTION.md's first vector.
  const std::string expected = "7148c057339b8e3235475fd6ffa489b57c1a9bab696306af13a37085394990a5";
  // Called directly, the function knows no chain, so nonce 7 needs no earlier transfers.
  EXPECT_EQ(transfer_sign_hash(key.address, key.pubkey, std::string(128, 'b'), 1234, 10, 7), expected);

  // Through tx_build the nonce must be the account's; the documented case
  // has nonce 7, so six transfers go first.
  for (int nonce = 1; nonce <= 6; ++nonce) {
    // Nothing is mined in this loop: pending transfers are enough to move the expected nonce on.
    const std::string built = call("tx_build " + fields(key, bob.address, 1, 10, nonce));
    ASSERT_TRUE(starts_with(built, "sign_hash=")) << built;
    ASSERT_TRUE(starts_with(
        call("sendtx_signed_hash " + fields(key, bob.address, 1, 10, nonce) + " " + fake_signature()), "accepted"));
  }
  // A public key may come in upper case, and the hash must not change with it. Addresses get no
  // such freedom.
  std::string upper = key.pubkey;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string reply = call("tx_build " + key.address + " " + upper + " " + std::string(128, 'b') + " 1234 10 7");
  // The transfer's id and the hash to sign are the same value.
  EXPECT_EQ(reply, "sign_hash=" + expected + " sign_hash_scheme=talvorn-tx-v1 txid=" + expected +
                       " amount=1234 fee=10 nonce=7");
}

TEST_F(DevnodeHandlerTest, BlockHashIsTheDocumentedEncoding) {
  const FakeKey key = fake_key(3);
  // Well formed, but made up. A recipient is checked for its form only, so no key has to exist for
  // it.
  const std::string to(128, 'b');
  // The hash is a literal, so nothing that varies between runs, such as the time, can be part of
  // what is hashed.
  EXPECT_EQ(call("mine " + key.address),
            "mined height=1 hash=1bcf8e0a3b6fa9ce0784215d7cbbe9f36c1826f7285eb301b33027a513c51330 reward=1000 fees=0 "
            "transfers=0");
  ASSERT_EQ(call("sendtx_signed_hash " + fields(key, to, 500, 10, 1) + " " + fake_signature()),
            "accepted txid=f98c8c60dbb621f4746f071c42dfa065edf8565df5b4bb112eb258bf243bf014 nonce=1 mempool=1");
  // The fee of the one transfer is reported apart from the reward, which stays at 1000.
  EXPECT_EQ(call("mine " + key.address),
            "mined height=2 hash=5f707c87ba77d53fa90290dca55610bd0e7b3bbf8a984285058b9e2c2a1e01c9 reward=1000 fees=10 "
            "transfers=1");
}

TEST_F(DevnodeHandlerTest, RequestsAndTheirReplies) {
  const std::string a = alice.address;
  std::string upper_a = a;
  for (char& c : upper_a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string line;
    std::string reply_prefix;
  };
  // No case here changes the chain, so their order does not matter. Only the start of a reply is
  // compared, since getinfo ends in a version and the refusals in a longer explanation. The key
  // with a "0" added is one digit too long, and 9223372036854775808 is one more than a signed
  // 64-bit integer holds. The refused commands are turned away before their arguments are looked
  // at, as those without any show.
  const Case cases[] = {
      {"getinfo",
       "network=mainnet height=0 tip=0000000000000000000000000000000000000000000000000000000000000000 "
       "mempool=0 min_fee=10 reward=1000 node=talvorn-devnode chain=development version="},
      {"  getinfo \t\r", "network=mainnet height=0 "},
      {"getinfo now", "error: usage: getinfo"},
      {"GETINFO", "error: unknown command"},
      {"fee_info", "recommended_min_fee=10 min_fee=10 mempool=0"},
      {"getbalance " + a, "address=" + a + " balance=0 pending=0 next_nonce=1"},
      {"getbalance", "error: usage: getbalance ADDRESS"},
      {"getbalance " + upper_a, "error: invalid address: expected 128 lower-case hex digits"},
      {"getbalance " + a.substr(2), "error: invalid address: expected 128 lower-case hex digits"},
      {"mine", "error: usage: mine ADDRESS"},
      {"mine xyz", "error: invalid miner address: expected 128 lower-case hex digits"},
      {"tx_build " + a, "error: usage: tx_build FROM PUBKEY TO AMOUNT FEE NONCE"},
      {"sendtx_signed_hash " + fields(alice, bob.address, 1, 10, 1),
       "error: usage: sendtx_signed_hash FROM PUBKEY TO AMOUNT FEE NONCE SIGNATURE"},
      {"tx_build " + a + " abcd " + bob.address + " 1 10 1", "error: invalid public key: expected 5184 hex digits"},
      {"tx_build " + a + " " + alice.pubkey + "0 " + bob.address + " 1 10 1",
       "error: invalid public key: expected 5184 hex digits"},
      {"tx_build " + bob.address + " " + alice.pubkey + " " + a + " 1 10 1",
       "error: sender address does not match the public key"},
      {"tx_build " + upper_a + " " + alice.pubkey + " " + bob.address + " 1 10 1",
       "error: invalid sender address: expected 128 lower-case hex digits"},
      {"tx_build " + a + " " + alice.pubkey + " " + bob.address.substr(1) + "g 1 10 1",
       "error: invalid recipient address: expected 128 lower-case hex digits"},
      {"tx_build " + a + " " + alice.pubkey + " " + bob.address + " 1x 10 1",
       "error: amount is not a 64-bit decimal integer"},
      {"tx_build " + a + " " + alice.pubkey + " " + bob.address + " 9223372036854775808 10 1",
       "error: amount is not a 64-bit decimal integer"},
      {"tx_build " + a + " " + alice.pubkey + " " + bob.address + " 1 ten 1",
       "error: fee is not a 64-bit decimal integer"},
      {"tx_build " + a + " " + alice.pubkey + " " + bob.address + " 1 10 0x1",
       "error: nonce is not a 64-bit decimal integer"},
      {"sendtx " + a + " key", "error: sendtx is refused: "},
      {"sendtx_hash", "error: sendtx_hash is refused: "},
      {"sign_message hello", "error: sign_message is refused: "},
      {"", "error: empty request"},
      {" \t ", "error: empty request"},
  };
  for (const Case& c : cases) {
    // Shortened, because some lines carry a public key of 5184 digits.
    SCOPED_TRACE(c.line.substr(0, 60));
    const std::string reply = call(c.line);
    EXPECT_TRUE(starts_with(reply, c.reply_prefix)) << reply;
    // A reply is a single line, and the handler leaves the line break to its caller.
    EXPECT_EQ(reply.find('\n'), std::string::npos);
  }
}

// What the chain decides reaches the wallet word for word; "nonce" appears
// in exactly the replies on which the wallet must retry with the next nonce.
TEST_F(DevnodeHandlerTest, TransferRulesAndTheNonceSignal) {
  // Gives alice 1000, so that in the cases with valid amounts only the rule under test stands in
  // the way.
  call("mine " + alice.address);
  struct Case {
    std::string fields;
    std::string reply;
  };
  // For 991 the fee brings the need to 1001, one more than the balance. INT64_MAX plus 10 must be
  // refused as an overflow: a sum that wrapped round to a negative number would look affordable.
  const Case cases[] = {
      {fields(alice, bob.address, 0, 10, 1), "error: amount must be > 0"},
      {fields(alice, bob.address, -3, 10, 1), "error: amount must be > 0"},
      {fields(alice, bob.address, 1, 9, 1), "error: fee 9 is below the minimum fee 10"},
      {fields(alice, alice.address, 1, 10, 1), "error: recipient equals sender"},
      {fields(alice, bob.address, INT64_MAX, 10, 1), "error: amount plus fee overflows 64 bits"},
      {fields(alice, bob.address, 991, 10, 1),
       "error: insufficient funds: balance 1000, pending spends 0, needed 1001"},
      {fields(bob, alice.address, 1, 10, 1), "error: insufficient funds: balance 0, pending spends 0, needed 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Both commands must refuse with the same text, so a wallet learns at tx_build what submission
    // would say.
    for (const std::string& line :
         {"tx_build " + c.fields, "sendtx_signed_hash " + c.fields + " " + fake_signature()}) {
      const std::string reply = call(line);
      EXPECT_EQ(reply, c.reply);
      // No reply in this table is about a nonce, so the word may not turn up in any of them; a
      // wallet would take it as a reason to retry.
      EXPECT_EQ(reply.find("nonce") != std::string::npos, c.reply.find("bad nonce") != std::string::npos);
    }
  }
  // The rules of the chain come before the signature check, which is never started for a transfer
  // that cannot be accepted.
  EXPECT_TRUE(calls.empty()) << "a refused transfer reached the signature check";
  EXPECT_TRUE(starts_with(call("getinfo"), "network=mainnet height=1 ")) << "a refusal changed the chain";
}

TEST_F(DevnodeHandlerTest, SignedTransferJoinsTheMempoolAndTheNextBlock) {
  call("mine " + alice.address);
  const std::string built = call("tx_build " + fields(alice, bob.address, 250, 15, 1));
  const std::string hash = sign_hash_of(built);
  ASSERT_EQ(hash.size(), 64u) << built;
  // A nonce ahead is refused on submission only: a wallet may prepare a
  // transfer behind others that it has not sent yet.
  EXPECT_EQ(call("sendtx_signed_hash " + fields(alice, bob.address, 1, 10, 2) + " " + fake_signature()),
            "error: bad nonce 2, expected nonce 1");
  // The same transfer, nonce 2 while 1 is expected, can still be built.
  EXPECT_TRUE(starts_with(call("tx_build " + fields(alice, bob.address, 1, 10, 2)), "sign_hash="));
  // Upper-case hex is accepted in a signature, unlike in an address or a txid.
  std::string upper_signature = fake_signature('B');
  // Building a transfer stores nothing: the node knows the id only after submission.
  EXPECT_EQ(call("gettransfer " + hash), "unknown");
  // Refused as malformed and not answered with "unknown", which would read as a statement about
  // the transfer.
  EXPECT_EQ(call("gettransfer " + ascii_upper(hash)), "error: invalid txid: expected 64 lower-case hex digits");

  EXPECT_EQ(call("sendtx_signed_hash " + fields(alice, bob.address, 250, 15, 1) + " " + upper_signature),
            "accepted txid=" + hash + " nonce=1 mempool=1");
  EXPECT_EQ(call("gettransfer " + hash), "pending");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].pubkey, alice.pubkey);
  // The message is the 64 hex characters themselves, not the 32 bytes that they stand for.
  EXPECT_EQ(calls[0].message, hash) << "the node must verify over the sign_hash text";
  // Handed on as it was sent, with no change of case.
  EXPECT_EQ(calls[0].signature, upper_signature);

  // The balance stays as it is until a block is mined. Pending shows amount and fee, -(250 + 15) =
  // -265, and the next nonce already counts the waiting transfer.
  EXPECT_EQ(call("getbalance " + alice.address),
            "address=" + alice.address + " balance=1000 pending=-265 next_nonce=2");
  // The recipient sees the amount alone; the fee goes to whoever mines the block.
  EXPECT_EQ(call("getbalance " + bob.address), "address=" + bob.address + " balance=0 pending=250 next_nonce=1");
  // A nonce already used is refused even by tx_build, which lets one ahead pass.
  EXPECT_EQ(call("tx_build " + fields(alice, bob.address, 1, 10, 1)), "error: bad nonce 1, expected nonce 2");

  EXPECT_TRUE(starts_with(call("mine " + bob.address), "mined height=2 hash="));
  EXPECT_EQ(call("gettransfer " + hash), "confirmed height=2");
  // 1000 - 250 - 15 = 735, with nothing left pending.
  EXPECT_EQ(call("getbalance " + alice.address), "address=" + alice.address + " balance=735 pending=0 next_nonce=2");
  // As recipient and miner bob gets 250 + 1000 + 15 = 1265.
  EXPECT_EQ(call("getbalance " + bob.address), "address=" + bob.address + " balance=1265 pending=0 next_nonce=1");
}

// Each transfer to or from the address, oldest first, the pending ones last.
TEST_F(DevnodeHandlerTest, ListTransfersShowsBothDirectionsAndThePendingOnes) {
  // A valid address that takes part in no transfer.
  const std::string carol(128, 'c');
  call("mine " + alice.address);
  const std::string send = "sendtx_signed_hash " + fields(alice, bob.address, 250, 15, 1) + " " + fake_signature();
  // "accepted txid=" has 14 characters, and the 64 digits of the id follow.
  const std::string paid = call(send).substr(14, 64);
  // Confirms the first transfer at height 2 and gives bob the funds for his payment back.
  call("mine " + bob.address);
  const std::string back =
      call("sendtx_signed_hash " + fields(bob, alice.address, 100, 10, 1) + " " + fake_signature()).substr(14, 64);
  // One entry is id, sender, recipient, amount, fee, nonce and last the block's height, here 2, or
  // the word "pending".
  const std::string confirmed = "tx=" + paid + "," + alice.address + "," + bob.address + ",250,15,1,2";
  const std::string pending = "tx=" + back + "," + bob.address + "," + alice.address + ",100,10,1,pending";
  struct Case {
    std::string request;
    std::string reply;
  };
  // The starting height is included: from 2 the transfer in block 2 is listed, from 3 only the
  // pending one, which no starting height hides. A height beyond the chain is no error, just an
  // empty list. A sign, a fraction or a number too large for 64 bits is refused.
  const Case cases[] = {
      {"listtransfers " + alice.address, "transfers=2 next=- " + confirmed + " " + pending},
      {"listtransfers " + bob.address + " 0", "transfers=2 next=- " + confirmed + " " + pending},
      {"listtransfers " + alice.address + " 2", "transfers=2 next=- " + confirmed + " " + pending},
      {"listtransfers " + alice.address + " 3", "transfers=1 next=- " + pending},
      {"listtransfers " + carol, "transfers=0 next=-"},
      {"listtransfers " + carol + " 99", "transfers=0 next=-"},
      {"listtransfers " + ascii_upper(carol), "error: invalid address: expected 128 lower-case hex digits"},
      {"listtransfers " + carol + " -1", "error: invalid height: expected a decimal block height"},
      {"listtransfers " + carol + " +1", "error: invalid height: expected a decimal block height"},
      {"listtransfers " + carol + " 1.5", "error: invalid height: expected a decimal block height"},
      {"listtransfers " + carol + " 99999999999999999999", "error: invalid height: expected a decimal block height"},
      {"listtransfers", "error: usage: listtransfers ADDRESS [FROM_HEIGHT]"},
      {"listtransfers " + carol + " 1 2", "error: usage: listtransfers ADDRESS [FROM_HEIGHT]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 30));
    EXPECT_EQ(call(c.request), c.reply);
  }
}

// A reply holds at most 1000 confirmed transfers, cut between blocks; the
// pending ones come with the last part.
TEST_F(DevnodeHandlerTest, ListTransfersIsCutBetweenBlocks) {
  // 7000 pays for the first 600 transfers at 11 each, 6600 in all. Alice mines their block herself
  // and gets 1000 + 6000 back, so her 7400 cover the second 600 as well.
  for (int i = 0; i < 7; ++i) call("mine " + alice.address);  // funds for 1201 transfers
  std::int64_t nonce = 1;
  // These become blocks 8 and 9, since seven empty ones come before them.
  for (int block = 0; block < 2; ++block) {
    for (int i = 0; i < 600; ++i) {
      ASSERT_TRUE(
          starts_with(call("sendtx_signed_hash " + fields(alice, bob.address, 1, 10, nonce++) + " " + fake_signature()),
                      "accepted "));
    }
    call("mine " + alice.address);
  }
  // Number 1201 is not mined, so there is a pending transfer for the last part.
  ASSERT_TRUE(starts_with(
      call("sendtx_signed_hash " + fields(alice, bob.address, 1, 10, nonce) + " " + fake_signature()), "accepted "));
  const auto words = [](const std::string& reply) { return split_words(reply); };
  const std::string first = call("listtransfers " + bob.address);
  // Both blocks together hold 1200, over the limit, so the reply ends after block 8 with 600
  // entries and names 9 as the height to go on from.
  ASSERT_TRUE(starts_with(first, "transfers=600 next=9 ")) << first.substr(0, 40);
  EXPECT_TRUE(words(first).back().ends_with(",8")) << "no pending transfer before the last part";
  // The height from "next" goes back in as the starting height. This part has 600 confirmed
  // transfers and the pending one, 601.
  const std::string rest = call("listtransfers " + bob.address + " 9");
  ASSERT_TRUE(starts_with(rest, "transfers=601 next=- ")) << rest.substr(0, 40);
  EXPECT_TRUE(words(rest).back().ends_with(",pending"));
  // Blocks 1 to 7 hold no transfers, so starting at 8 gives the same cut as starting at the
  // beginning.
  EXPECT_TRUE(starts_with(call("listtransfers " + bob.address + " 8"), "transfers=600 next=9 "));
}

TEST_F(DevnodeHandlerTest, BadSignaturesAreRefusedWithoutMentioningTheNonce) {
  call("mine " + alice.address);
  // Ends in a space, ready for a signature to be added.
  const std::string transfer = "sendtx_signed_hash " + fields(alice, bob.address, 5, 10, 1) + " ";
  signature_valid = false;
  EXPECT_EQ(call(transfer + fake_signature()), "error: invalid signature");
  // This signature was well formed, so the refusal came from the verifier.
  EXPECT_EQ(calls.size(), 1u);
  // From here on the verifier would accept, so the refusals that follow can only come from the
  // check of the form.
  signature_valid = true;
  std::string too_long = fake_signature();
  too_long += "00";
  std::string not_hex = fake_signature();
  not_hex[10] = 'g';
  // One byte too short, one byte too long, and the right length with a character that is no hex
  // digit.
  for (const std::string& malformed : {fake_signature().substr(2), too_long, not_hex}) {
    EXPECT_EQ(call(transfer + malformed), "error: invalid signature");
  }
  EXPECT_EQ(calls.size(), 1u) << "a malformed signature reached the verifier";
  // None of the refused transfers was left waiting in the mempool.
  EXPECT_TRUE(starts_with(call("fee_info"), "recommended_min_fee=10 min_fee=10 mempool=0"));
}

TEST_F(DevnodeHandlerTest, VerifierFailureIsAnErrorReply) {
  call("mine " + alice.address);
  // Stands for a verifier that cannot do its work at all, as opposed to one that says no.
  on_verify = [] { throw WalletError("liboqs is required (no candidate library)"); };
  // The exception must not leave the handler: its text becomes the reply, so the wallet sees the
  // cause and not "invalid signature".
  EXPECT_EQ(call("sendtx_signed_hash " + fields(alice, bob.address, 5, 10, 1) + " " + fake_signature()),
            "error: liboqs is required (no candidate library)");
  EXPECT_TRUE(starts_with(call("fee_info"), "recommended_min_fee=10 min_fee=10 mempool=0"));
}

// The signature check runs without the ledger lock (a lock held here would
// deadlock the nested request), and the transfer is checked again after it.
TEST_F(DevnodeHandlerTest, ChainIsCheckedAgainAfterTheSignature) {
  call("mine " + alice.address);
  std::string nested;
  // Sends a competing transfer with the same nonce while the outer one is waiting for its
  // signature check.
  on_verify = [&] {
    on_verify = nullptr;
    nested = call("sendtx_signed_hash " + fields(alice, bob.address, 7, 10, 1) + " " + fake_signature());
  };
  // The outer transfer passed its first check with nonce 1. The nested one then took that nonce,
  // so the second check expects 2 and refuses. Without it, two transfers with nonce 1 would be in
  // the mempool.
  EXPECT_EQ(call("sendtx_signed_hash " + fields(alice, bob.address, 5, 10, 1) + " " + fake_signature()),
            "error: bad nonce 1, expected nonce 2");
  EXPECT_TRUE(starts_with(nested, "accepted ")) << nested;
}

TEST_F(DevnodeHandlerTest, FailedSaveLeavesTheChainAsItWas) {
  fail_saves = true;
  // The text after the colon comes from the exception: what was being written, then the system's
  // message for ENOSPC.
  EXPECT_EQ(call("mine " + alice.address),
            "error: cannot save the chain state: write chain.state: No space left on device");
  // A block that could not be saved must not show in memory either, or a restart would lose a
  // block that clients had seen.
  EXPECT_TRUE(starts_with(call("getinfo"), "network=mainnet height=0 "));
  fail_saves = false;
  // The same request now gets height 1, so the failed attempt used up nothing.
  EXPECT_TRUE(starts_with(call("mine " + alice.address), "mined height=1 "));
}

TEST_F(DevnodeHandlerTest, TokenGuardsEveryCommand) {
  // The token comes first, the block time second; empty braces leave the latter at its default.
  rebuild({"s3cret", {}});
  struct Case {
    std::string line;
    std::string reply_prefix;
  };
  // The token must be the whole first word, in the same case, with a space after it: "s3cret"
  // alone is unauthorized, while "s3cret " is an authorized but empty request. It is checked
  // before the command, so a caller without it cannot find out which commands exist.
  const Case cases[] = {
      {"getinfo", "error: unauthorized"},
      {"s3cret getinfo", "network=mainnet "},
      {"s3cret  getinfo", "network=mainnet "},
      {"s3cretgetinfo", "error: unauthorized"},
      {"s3cre getinfo", "error: unauthorized"},
      {"S3CRET getinfo", "error: unauthorized"},
      {"s3cret", "error: unauthorized"},
      {"s3cret ", "error: empty request"},
      {"x s3cret getinfo", "error: unauthorized"},
      {"sendtx s3cret", "error: unauthorized"},
      {"s3cret frobnicate", "error: unknown command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Reply reply = handler->handle(c.line);
    EXPECT_TRUE(starts_with(reply.line, c.reply_prefix)) << reply.line;
    // Also holds for the refused lines, where the token stands in the wrong place.
    EXPECT_EQ(reply.command.find("s3cret"), std::string::npos) << "the log would show the token";
  }
}

TEST_F(DevnodeHandlerTest, LineLengthLimit) {
  // "getbalance " and padding: the address check, not the size, refuses it.
  std::string at_limit = "getbalance " + std::string(32768 - 11, 'a');
  // "getbalance " has 11 characters, and 11 + 32757 = 32768.
  ASSERT_EQ(at_limit.size(), 32768u);
  EXPECT_EQ(call(at_limit), "error: invalid address: expected 128 lower-case hex digits");
  // The limit itself is still allowed; one byte more is refused before the address is looked at.
  EXPECT_EQ(call(at_limit + "a"), "error: request exceeds 32768 bytes");
}

// The log may show the command word, never the arguments that follow.
TEST_F(DevnodeHandlerTest, LogWordIsTheCommandAlone) {
  EXPECT_EQ(handler->handle("getbalance " + alice.address).command, "getbalance");
  EXPECT_EQ(handler->handle("tx_build " + fields(alice, bob.address, 1, 10, 1)).command, "tx_build");
  // Only words that the node knows reach the log. Anything else might be a secret or a key sent by
  // mistake.
  EXPECT_EQ(handler->handle("frobnicate " + alice.pubkey).command, "(unknown)");
  EXPECT_EQ(handler->handle(alice.pubkey).command, "(unknown)");
}

// Run without a token, a wallet's request still begins with its token, which
// then reads as an unknown command: the reply must give none of it back.
TEST_F(DevnodeHandlerTest, UnknownWordIsNeverEchoed) {
  // Long, and with a control character, which could garble a terminal if it came back in a reply
  // or in the log.
  std::string with_control(100, 'x');
  with_control[3] = '\x01';
  for (const std::string& line : {std::string("walletTok3n getinfo"), std::string("GETINFO"), alice.pubkey,
                                  "frobnicate " + alice.address, with_control}) {
    SCOPED_TRACE(line.substr(0, 40));
    const Reply reply = handler->handle(line);
    EXPECT_EQ(reply.line, "error: unknown command");
    // The log gets the same fixed word for each of these, so it does not keep the token either.
    EXPECT_EQ(reply.command, "(unknown)");
  }
}

// Mining waits out the block time without the ledger lock; a stopping node
// ends the wait with an error and mines nothing.
TEST_F(DevnodeHandlerTest, BlockTimeWaitHoldsNoLockAndEndsOnShutdown) {
  // With an hour to wait, the test can only end soon if the shutdown really breaks off the wait.
  // The empty token turns the check for one off.
  rebuild({"", std::chrono::hours(1)});
  std::string mined;
  std::thread miner([&] { mined = call("mine " + alice.address); });
  // A handler that held the lock while waiting would block this request for the whole hour.
  EXPECT_TRUE(starts_with(call("getinfo"), "network=mainnet height=0 "));
  // Bob has no funds, so this refusal shows that the balances, too, can be read during the wait.
  EXPECT_TRUE(starts_with(call("tx_build " + fields(bob, alice.address, 1, 10, 1)), "error: insufficient funds"));
  handler->shutdown();
  // The join makes the thread's reply ready to read. It is the same whether mining began before
  // the shutdown or after it, so the test does not depend on which thread was faster.
  miner.join();
  EXPECT_EQ(mined, "error: the node is shutting down");
  // The shutdown lasts: a later request to mine fails at once and does not start another wait.
  EXPECT_EQ(call("mine " + alice.address), "error: the node is shutting down");
  // Requests that only read are still answered, and neither attempt added a block.
  EXPECT_TRUE(starts_with(call("getinfo"), "network=mainnet height=0 "));
}

}  // namespace
}  // namespace talvorn::devnode
