// Signed messages through the real binary with the ML-DSA-87 provider: a
// proof verified here and by @noble's independent implementation, the
// proofs that must fail (each forged in process with the same provider), a
// message signature that the development node refuses as a transaction's,
// sealed and watch-only wallets, and a liboqs without the context calls.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signer/liboqs_ml_dsa_87.h"
#include "storage/checksummed_address.h"
#include "storage/message_proof.h"
#include "storage/transaction_file.h"
#include "support/built_programs.h"
#include "support/devnode_client.h"
#include "support/funded_wallet.h"
#include "support/interop.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

// Runs the wallet program as a separate process and judges it by exit status, standard output and
// error stream. Each test begins with a funded wallet and with a signer loaded into the test
// process itself. Proofs printed by one command are saved in the wallet's directory, then handed
// to a later command, to the parser or to the JavaScript check. The in-process signer makes
// signatures under contexts other than the message commands' own. TEXT spans two lines, so a proof
// has to carry a line break through its file form and back.
const std::string TEXT = "I control this address\nsince 2027";

// An empty part is found in every text, so an expected fragment must have characters or the check
// proves nothing.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// GoogleTest builds a new fixture object for each test, so the wallet is not shared between tests.
// Members are constructed before SetUp runs, so the funded wallet is set up even for a test that
// is then skipped.
class SignedMessageTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the bodies need not check for the
  // provider or the node again.
  void SetUp() override {
    if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
    // Loaded only once the check has passed; the optional lets the fixture exist on a machine that
    // has no provider library.
    _oqs.emplace(OQS_PROVIDER);
  }

  // The wallet name is also its file name in the directory, which is how key_of() finds the file
  // and how a file exported to path("watch") can be opened as the wallet "watch".
  ProcessResult run(const std::vector<std::string>& args, const std::string& name = FundedWallet::NAME) const {
    return _w.run(args, {}, name);
  }
  std::string path(const std::string& name) const { return _w.dir() + "/" + name; }

  // The proof of text signed by wallet name, written to a file of its own.
  std::string signed_proof(const std::string& text, const std::string& name = FundedWallet::NAME) const {
    // The proof is whatever signmessage prints on standard output. It comes back as text, and a
    // caller that needs a file passes it on to saved().
    const ProcessResult r = run({"signmessage", text}, name);
    EXPECT_EQ(r.status, 0) << r.err;
    // Status 0 is not enough: a warning beside a good proof fails the test as well.
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  // Returns the path, so that a proof can be written and named inside a single argument list.
  std::string saved(const std::string& file, const std::string& text) const {
    write_file(path(file), text);
    return path(file);
  }

  // The key is taken as the hex text in the wallet file, the form in which the in-process signer
  // accepts it. This needs a wallet whose private_key line is stored in the clear.
  std::string key_of(const std::string& name) const { return wallet_field(read_file(path(name)), "private_key"); }
  std::string public_key_of(const std::string& name) const { return wallet_field(read_file(path(name)), "public_key"); }

  // A transfer to the recipient prepared and signed offline, not submitted.
  TransactionFile signed_transaction() const {
    // EXPECT is used here because a fatal ASSERT returns without a value, which does not compile
    // in a function that has a result. The later steps therefore run even after a failure.
    EXPECT_EQ(run({"preparetx", _w.recipient(), "7", "--out", path("tx")}).status, 0);
    const ProcessResult r = run({"signtx", path("tx"), "--yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    // signtx leaves its result beside the input, under the input's name with .signed added.
    return parse_transaction_file(path("tx.signed"), read_file(path("tx.signed")));
  }

  FundedWallet _w;
  // Holds a signer in every test body that runs, so the tests use it without checking.
  std::optional<LiboqsMlDsa87> _oqs;
};

TEST_F(SignedMessageTest, AProofVerifiesHereAndInAnIndependentImplementation) {
  const std::string proof = saved("proof", signed_proof(TEXT));
  const MessageProof read = parse_message_proof(read_file(proof));
  EXPECT_EQ(read.text, TEXT);
  EXPECT_EQ(read.address, _w.address());
  // The part common to both verifications. The verifying wallet adds a label only if it has one
  // for the address, so the first run ends here and the second goes on with label=alice.
  const std::string expected = "message_proof=valid network=mainnet address=" + _w.address() +
                               " checksummed=" + checksummed_address(_w.address());
  ProcessResult r = run({"verifymessage", proof});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected + "\n");

  // From standard input, by a wallet that names the address.
  ASSERT_EQ(run({"label", _w.address(), "alice"}, "recipient").status, 0);
  // setup() takes the place of run() because the input has to be attached before the process
  // starts; "-" makes the command read the proof from there.
  ProcessSetup piped = _w.setup({"verifymessage", "-"}, {}, "recipient");
  piped.input = read_file(proof);
  r = run_process(piped);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected + " label=alice\n");

  // The last answer matters as much as the first two: if the signature also held without the
  // context, the context would not be bound into it.
  const JsMessageCheck noble = noble_check_message_proof(proof);
  EXPECT_TRUE(noble.address);
  EXPECT_TRUE(noble.in_context);
  EXPECT_FALSE(noble.without_context);
}

TEST_F(SignedMessageTest, AFileIsSignedByItsNameAndDigest) {
  // The final line break belongs to the file's bytes and so to the digest below.
  write_file(path("report.txt"), "quarterly report\n");
  ProcessResult r = run({"signmessage", "--file", path("report.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string proof = saved("proof", r.out);
  // hashlib.sha3_256(b"quarterly report\n"), independently of the wallet.
  const std::string digest = "dc5bec78205793023b153dc1f8ac32c44d15e6414fe5df3fd6b31fa332698854";
  // The line breaks at both ends pin two whole, adjacent lines. The name recorded is the bare
  // report.txt, although the command was given a full path.
  EXPECT_TRUE(contains(r.out, "\nfile_name: report.txt\nfile_sha3_256: " + digest + "\n")) << r.out;
  const JsMessageCheck noble = noble_check_message_proof(proof);
  EXPECT_TRUE(noble.in_context && !noble.without_context);

  r = run({"verifymessage", "--file", path("report.txt"), proof});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(" file_sha3_256=" + digest + "\n")) << r.out;
  // Only the content changes; name, path and proof stay as they were, so the refusal has to come
  // from the digest.
  write_file(path("report.txt"), "quarterly report, amended\n");
  r = run({"verifymessage", "--file", path("report.txt"), proof});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "is not the file the proof signs")) << r.err;
  r = run({"verifymessage", "--file", path("report.txt"), saved("text_proof", signed_proof("hi"))});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "the proof is of a text, not of a file")) << r.err;
}

// Each forgery is made in process with the same provider and key, so that
// only what the row changes differs from a proof that holds.
TEST_F(SignedMessageTest, ProofsThatMustFail) {
  // Kept both as text and parsed: most rows change a field and format the proof again, while the
  // context line is edited in the text itself.
  const std::string good = signed_proof(TEXT);
  const MessageProof original = parse_message_proof(good);
  const std::string key = key_of(FundedWallet::NAME);
  const TransactionFile tx = signed_transaction();
  // Takes the proof by value, so the original stays intact for the other rows. The empty context
  // goes through plain sign(), since sign_in_context() refuses an empty one.
  const auto resigned = [&](MessageProof proof, const std::string& context) {
    const std::string bytes = message_to_sign(proof);
    proof.signature = context.empty() ? _oqs->sign(key, bytes) : _oqs->sign_in_context(key, bytes, context);
    return format_message_proof(proof);
  };
  // Keeps the old signature unless the change replaces it, so an edited field leaves a signature
  // made over other bytes.
  const auto changed = [&](const std::function<void(MessageProof&)>& change) {
    MessageProof proof = original;
    change(proof);
    return format_message_proof(proof);
  };
  // Shared by the rows that get as far as the signature check. The rows with a reason of their own
  // are stopped by a different check, and comparing reasons shows which one refused.
  const std::string NOT_SIGNED = "the proof's signature does not verify";
  const struct {
    const char* what;
    std::string proof;
    std::string reason;
  } cases[] = {
      {"another address's key", changed([&](MessageProof& p) { p.public_key = public_key_of("recipient"); }),
       "the proof's public key does not belong to its address"},
      {"another address with its key", changed([&](MessageProof& p) {
         // With key and address replaced together, the two agree and the address check passes;
         // only the signature is left to give the forgery away.
         p.public_key = public_key_of("recipient");
         p.address = _w.recipient();
       }),
       NOT_SIGNED},
      {"another network", changed([](MessageProof& p) { p.network = "testnet"; }), NOT_SIGNED},
      {"another context", resigned(original, "talvorn-message-v2"), NOT_SIGNED},
      {"the empty context", resigned(original, ""), NOT_SIGNED},
      {"the context line changed",
       [&] {
         // Both names have 18 characters, so the edit changes the final digit and shifts nothing
         // else. If the name were not in the text, replace() would throw.
         std::string text = good;
         return text.replace(text.find("talvorn-message-v1"), 18, "talvorn-message-v2");
       }(),
       "names another context"},
      {"an edited message", changed([](MessageProof& p) { p.text = "I control this address\nsince 2028"; }),
       NOT_SIGNED},
      {"a longer message", changed([](MessageProof& p) { *p.text += "!"; }), NOT_SIGNED},
      {"a transaction's signature as a message", changed([&](MessageProof& p) {
         // A genuine signature by the same key, but made for the transaction and not over
         // message_to_sign() in the message context.
         p.text = tx.sign_hash;
         p.signature = *tx.signature;
       }),
       NOT_SIGNED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = run({"verifymessage", saved("forged", c.proof)});
    EXPECT_EQ(r.status, 1);
    // A refused proof prints nothing on standard output, so a script reading it cannot mistake
    // part of a result for success.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
  }
  // The rows fail for what they change: the same steps unchanged hold.
  EXPECT_EQ(run({"verifymessage", saved("forged", resigned(original, std::string(MESSAGE_CONTEXT)))}).status, 0);
}

// The trap a message command sets: a "message" that is a transaction's
// sign_hash. Signed as a message, its signature is no transaction's.
TEST_F(SignedMessageTest, TheNodeRefusesAMessageSignatureAsATransactions) {
  const TransactionFile tx = signed_transaction();
  const MessageProof proof = parse_message_proof(signed_proof(tx.sign_hash));
  // Everything except the signature, so that the two calls differ in their last word alone.
  const std::string line = "sendtx_signed_hash " + tx.from + " " + tx.public_key + " " + tx.to + " " +
                           std::to_string(tx.amount) + " " + std::to_string(tx.fee) + " " + std::to_string(tx.nonce);
  // The message signature is tried first. Once the transfer has been accepted, a refusal could be
  // put down to its used nonce.
  const std::string refused = rpc_call(_w.port(), line + " " + proof.signature);
  EXPECT_TRUE(refused.starts_with("error:")) << refused;
  // Acceptance of the same fields shows that the refusal above was due to the signature and not to
  // a malformed line.
  EXPECT_TRUE(rpc_call(_w.port(), line + " " + *tx.signature).starts_with("accepted")) << "the transaction's own";
}

TEST_F(SignedMessageTest, ASealedWalletSignsWithItsPassphraseAndAWatchOnlyOneCannot) {
  write_file(path("pw"), "message passphrase\n");
  write_file(path("wrong"), "another passphrase\n");
  ASSERT_EQ(run({"--passphrase-file", path("pw"), "createwallet", "--encrypt"}, "sealed").status, 0);
  ProcessResult r = run({"--passphrase-file", path("pw"), "signmessage", TEXT}, "sealed");
  ASSERT_EQ(r.status, 0) << r.err;
  // Checked by the funded wallet with no passphrase: verifying needs nothing from the wallet that
  // signed.
  EXPECT_EQ(run({"verifymessage", saved("proof", r.out)}).status, 0);
  r = run({"--passphrase-file", path("wrong"), "signmessage", TEXT}, "sealed");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "wrong passphrase")) << r.err;

  // Written under the name that the next command opens as its wallet.
  ASSERT_EQ(run({"exportwatchonly", path("watch")}).status, 0);
  r = run({"signmessage", TEXT}, "watch");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "watch-only")) << r.err;
  // Anyone verifies, a watch-only wallet too.
  EXPECT_EQ(run({"verifymessage", saved("proof", signed_proof(TEXT))}, "watch").status, 0);
}

// The stand-in has the four calls and OQS_SIG_verify, and no context calls:
// the message commands say what is missing, before any passphrase.
TEST_F(SignedMessageTest, ALiboqsWithoutContextCallsFailsTheMessageCommandsAlone) {
  const std::string proof = saved("proof", signed_proof(TEXT));
  write_file(path("pw"), "message passphrase\n");
  ASSERT_EQ(run({"--passphrase-file", path("pw"), "createwallet", "--encrypt"}, "sealed").status, 0);
  const std::string fake = fake_oqs_library();
  // The wallet is sealed and no passphrase is given. Had it been opened first, the error would be
  // a different one from the exact text expected below.
  ProcessResult r = run({"--liboqs", fake, "signmessage", TEXT}, "sealed");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: liboqs library " + fake +
                       " lacks the entry point OQS_SIG_sign_with_ctx_str, which signed messages need (liboqs 0.16 "
                       "or newer has it)\n");
  r = run({"--liboqs", fake, "verifymessage", proof});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: liboqs library " + fake +
                       " lacks the entry point OQS_SIG_verify_with_ctx_str, which signed messages need (liboqs 0.16 "
                       "or newer has it)\n");
}

}  // namespace
}  // namespace talvorn::test_support
