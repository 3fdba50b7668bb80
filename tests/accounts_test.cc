// Accounts of one recovery phrase with the ML-DSA-87 provider: the
// published derivation vectors, seed to chain code and key pair, through the
// wallet's derivation; the accounts of docs/ACCOUNTS.md through the real
// binary; each account restored to the same file, checkphrase naming it;
// and an independent implementation deriving the same addresses.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/hex.h"
#include "signer/liboqs_ml_dsa_87.h"
#include "storage/account_seed.h"
#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/funded_wallet.h"
#include "support/interop.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn {
namespace {

using test_support::address_in;
using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;
using test_support::wallet_field;
using test_support::write_file;

// Relative to the test's directory, and used by the commands that get no --wallet option; joined
// to a TempDir it gives the file to read back.
const std::string WALLET = "data/talvorn.wallet";

// One chain of a published vector: its path's hardened indices, and what the
// node at its end holds.
struct Chain {
  std::string path;
  // Plain numbers without the hardened bit, because hardened_child refuses anything above
  // 2147483647 and takes the bit as understood.
  std::vector<std::uint32_t> indices;
  std::string chain_code;
  // Compared with the secret key that the backend generates from the node's key, not with the
  // node's key itself.
  std::string private_key;
  std::string public_key;  // 00, then the public key
};

struct PublishedVector {
  std::string seed;
  std::vector<Chain> chains;
};

// Takes the number between each '/' and the next quote mark. For "m/0'/5'" the first slash is at 1
// and the quote at 3, which gives 0; the search goes on from the quote, finds the slash at 4 and
// gives 5. A path with no slash gives an empty list, which stands for the master node itself.
std::vector<std::uint32_t> hardened_indices(const std::string& path) {
  std::vector<std::uint32_t> indices;
  std::size_t at = path.find('/');
  while (at != std::string::npos) {
    const std::size_t end = path.find('\'', at);
    // A slash with no quote mark after it ends the test with an exception, since hardened_child
    // can derive hardened children only.
    if (end == std::string::npos) throw std::runtime_error("a chain that is not hardened: " + path);
    indices.push_back(static_cast<std::uint32_t>(std::stoul(path.substr(at + 1, end - at - 1))));
    at = path.find('/', end);
  }
  return indices;
}

// tests/data/slip10_ml_dsa_87.txt: "seed HEX", then per chain "chain PATH",
// "chain_code HEX", "private HEX", "public HEX".
std::vector<PublishedVector> published_vectors() {
  std::istringstream lines(read_file(std::string(TALVORN_SOURCE_DIR) + "/tests/data/slip10_ml_dsa_87.txt"));
  std::vector<PublishedVector> vectors;
  std::string key;
  std::string value;
  // Reads word by word, so blank lines and line ends need no handling of their own; the loop ends
  // when no further word is left.
  while (lines >> key) {
    if (key[0] == '#') {
      // Only the first word of the comment line has been taken so far; dropping the rest keeps its
      // words from being read as keys and values.
      std::getline(lines, value);
      continue;
    }
    lines >> value;
    if (key == "seed") {
      // The order in the file matters: a seed opens a vector, a chain opens an entry in the latest
      // vector, and the three values fill the latest chain. A value ahead of its chain would call
      // back() on an empty vector.
      vectors.push_back({value, {}});
    } else if (key == "chain") {
      // The three values start out empty, so one that the file lacks fails its comparison in the
      // test instead of passing unnoticed.
      vectors.back().chains.push_back({value, hardened_indices(value), "", "", ""});
    } else if (key == "chain_code") {
      vectors.back().chains.back().chain_code = value;
    } else if (key == "private") {
      vectors.back().chains.back().private_key = value;
    } else if (key == "public") {
      vectors.back().chains.back().public_key = value;
    }
  }
  return vectors;
}

std::string hex_of(const SecretBytes& bytes) { return hex_encode({bytes.data(), bytes.size()}); }

// Walks every chain from its seed through master_node and hardened_child, then hands the last
// node's key to the backend as the key pair's seed. This ties the derivation and the key
// generation together against values from outside the program.
TEST(AccountDerivationTest, ThePublishedVectorsSeedToChainCodeAndKeyPair) {
  if (test_support::OQS_PROVIDER == nullptr) GTEST_SKIP() << test_support::NO_OQS_PROVIDER;
  const LiboqsMlDsa87 backend{std::string(test_support::OQS_PROVIDER)};
  const std::vector<PublishedVector> vectors = published_vectors();
  // The counts are checked first because a file that parsed to nothing would leave the loops empty
  // and the test green.
  ASSERT_EQ(vectors.size(), 2u);
  for (const PublishedVector& vector : vectors) {
    ASSERT_EQ(vector.chains.size(), 6u) << vector.seed;
    for (const Chain& chain : vector.chains) {
      SCOPED_TRACE(vector.seed.substr(0, 8) + " " + chain.path);
      // Each chain starts from the master node again, so a wrong node in one chain cannot carry
      // over into the next.
      DerivationNode node = master_node(hex_decode_secret(vector.seed));
      // For a path without indices this runs zero times, and the master node's own values are
      // compared.
      for (std::uint32_t index : chain.indices) node = hardened_child(node, index);
      EXPECT_EQ(hex_of(node.chain_code), chain.chain_code);
      const KeyPair keys = backend.generate_from_seed(node.key);
      EXPECT_EQ(hex_of(keys.secret_key), chain.private_key);
      // The vectors write a 00 byte ahead of the public key, which the backend's key does not
      // have.
      EXPECT_EQ("00" + hex_encode(keys.public_key), chain.public_key);
    }
  }
}

// The phrase of the seed 00 01 ... 1f, and its accounts as docs/ACCOUNTS.md
// gives them; computed with tests/interop/accounts.mjs, which shares no code
// with the wallet.
const std::string DOC_PHRASE =
    "abandon amount liar amount expire adjust cage candy arch gather drum bullet absurd math era live bid rhythm "
    "alien crouch range attend journey unaware";
// The first three entries stand at the index equal to their account, and later tests rely on that
// when they take DOC_ACCOUNTS[1] or DOC_ACCOUNTS[2]; a new entry belongs after them.
const struct {
  std::uint32_t account;
  std::string address;
  std::string checksummed;
} DOC_ACCOUNTS[] = {
    {0,
     "5280bf13a8021e674e88c2c17f5c0e7cecbb839accbda32481dda0b3e28799bc022fe5814ee1a272a15b40d68d12b78d72c32d229bee2fecc"
     "7"
     "4a062cfe7103c1",
     "tvn122qt7yagqg0xwn5gctqh7hqw0nkthqu6ej76xfypmkst8c58nx7qytl9s98wrgnj59d5p45dz2mc6ukr953fhm30anr55p3vlecs8sghw2em"
     "v"},
    {1,
     "d3c3aba0b0061fd3bc192aeac8741cc5a0676eb8c2ebc9dc4f4d937e3bf38c9d56f6d8af3abf66a0a961b96e0124e53fda40c3b142e227cbf"
     "ca"
     "6759e64817d0f",
     "tvn160p6hg9sqc0a80qe9t4vsaqucksxwm4cct4unhz0fkfhuwln3jw4dakc4uat7e4q49smjmspynjnlkjqcwc59c38e072vav7vjqh6rcj299t"
     "x"},
    {2,
     "e3cb10f815f2d4b0bb304b86a2f98dc53e54391d46de3cb9c3759e89d8345df56198bbcbdcc1f0dcee08f0896416c749dc5bcba311a8f13a8"
     "48"
     "29fc3488e1ee8",
     "tvn1u093p7q47t2tpwesfwr297vdc5l9gwgagm0rewwrwk0gnkp5th6krx9me0wvruxuacy0pztyzmr5nhzmew33r28382zg987rfz8pa6qtz9x5"
     "f"},
    {MAX_ACCOUNT,
     "58fb28269957fb7972b02cbbafa8836e2cbfbf2b32db96fa803da7a471dd0096e80ea2d0b17e9694c33b41aa470dca9466efbc6b7c500d3f6"
     "15"
     "a432f06402a0d",
     "tvn1trajsf5e2lahju4s9ja6l2yrdcktl0etxtded75q8kn6guwaqztwsr4z6zcha955cva5r2j8ph9fgeh0h34hc5qd8as45se0qeqz5rgq3u2r"
     "m"},
};

// Runs the wallet program in temporary directories. GoogleTest builds a new fixture for each test,
// so both directories start empty; within one test, files stay from one command to the next.
class AccountCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so the tests of this fixture need
    // no check of their own.
    if (test_support::OQS_PROVIDER == nullptr) GTEST_SKIP() << test_support::NO_OQS_PROVIDER;
  }

  // The wallet in dir, in a session of its own, so it has no terminal.
  RunResult Wallet(const TempDir& dir, const std::vector<std::string>& args) {
    return test_support::run_wallet_without_terminal(args, dir.path(), test_support::OQS_PROVIDER);
  }

  // Account account of phrase restored in dir; returns the wallet file.
  std::string Restore(const TempDir& dir, const std::string& phrase, std::uint32_t account,
                      std::vector<std::string> extra = {}) {
    write_file(dir / "phrase", phrase + "\n");
    std::vector<std::string> args = extra;
    // With --force, a test can restore one account after another in the same directory, over the
    // wallet that the last call left there.
    args.insert(args.end(),
                {"restorewallet", "--force", "--recovery-phrase-file", "phrase", "--account", std::to_string(account)});
    const RunResult r = Wallet(dir, args);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles
    // only in a function that returns void.
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir / WALLET);
  }

  // checkphrase of dir's wallet against phrase.
  RunResult Check(const TempDir& dir, const std::string& phrase, std::vector<std::string> global = {}) {
    write_file(dir / "phrase", phrase + "\n");
    // Options in global go ahead of the command's name: {"--json"} becomes --json checkphrase
    // --recovery-phrase-file phrase.
    global.insert(global.end(), {"checkphrase", "--recovery-phrase-file", "phrase"});
    return Wallet(dir, global);
  }

  TempDir _a, _b;
};

// The line checkphrase prints on success. Account 0 is left unnamed: matches("ab", 7) ends in
// "address=ab account=7", while matches("ab", 0) ends in "address=ab".
std::string matches(const std::string& address, std::uint32_t account) {
  return "recovery_phrase=matches address=" + address + (account != 0 ? " account=" + std::to_string(account) : "") +
         "\n";
}

// Holds the document, the table above and the program to the same values, so a change to one of
// them alone fails here.
TEST_F(AccountCommandTest, TheDocumentedAccountsOfOnePhrase) {
  const std::string doc = read_file(std::string(TALVORN_SOURCE_DIR) + "/docs/ACCOUNTS.md");
  EXPECT_NE(doc.find(DOC_PHRASE), std::string::npos);
  for (const auto& expected : DOC_ACCOUNTS) {
    SCOPED_TRACE(expected.account);
    // Looks for the whole table row, so the account number and both forms of the address must
    // stand together, in this order and spacing.
    EXPECT_NE(doc.find("| " + std::to_string(expected.account) + " | `" + expected.address + "` | `" +
                       expected.checksummed + "` |"),
              std::string::npos);
    const std::string file = Restore(_a, DOC_PHRASE, expected.account);
    EXPECT_EQ(wallet_field(file, "address"), expected.address);
    EXPECT_EQ(wallet_field(file, "account"), expected.account != 0 ? std::to_string(expected.account) : "");
    EXPECT_EQ(Wallet(_a, {"show", "--checksummed"}).out, expected.checksummed + "\n");
    const RunResult shown = Wallet(_a, {"show"});
    EXPECT_EQ(address_in(shown.out), expected.address);
    // Compares two truths, so it fails both when another account is not shown and when account 0
    // is.
    EXPECT_EQ(shown.out.find(" account=") != std::string::npos, expected.account != 0) << shown.out;
    const std::string json = Wallet(_a, {"--json", "show"}).out;
    // The closing brace makes the match exact: "account":1} is not found in "account":12}. It also
    // requires the account to be the object's last field.
    EXPECT_EQ(json.find(R"("account":)" + std::to_string(expected.account) + "}") != std::string::npos,
              expected.account != 0)
        << json;
    // Beyond the accounts searched, the one the file names is found.
    const RunResult checked = Check(_a, DOC_PHRASE);
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, matches(expected.address, expected.account));
  }
}

TEST_F(AccountCommandTest, EachAccountHasItsOwnKeyAndRestoresToTheSameFile) {
  ASSERT_EQ(Wallet(_a, {"createwallet", "--recovery-phrase-file", "words", "--account", "2"}).status, 0);
  const std::string created = read_file(_a / WALLET);
  std::string phrase = read_file(_a / "words");
  // Drops the line end of the phrase file, since Restore and Check add one of their own.
  phrase.pop_back();
  std::set<std::string> keys;
  for (std::uint32_t account : {0U, 1U, 2U}) {
    SCOPED_TRACE(account);
    TempDir first;
    TempDir second;
    const std::string file = Restore(first, phrase, account);
    // Two directories that share nothing must give the same bytes, so nothing in the file may
    // depend on the time, the place or chance.
    EXPECT_EQ(Restore(second, phrase, account), file);
    keys.insert(wallet_field(file, "public_key"));
    if (account == 2) {
      // Only account 2 has a created file to compare with; restoring must give exactly what
      // createwallet wrote.
      EXPECT_EQ(file, created);
    }
  }
  // The set drops duplicates, so three entries for three accounts mean that no two share a public
  // key.
  EXPECT_EQ(keys.size(), 3u);
  // Account 0 is the phrase's own key, in the file every wallet had: the
  // eight lines, and the same without --account.
  TempDir plain;
  write_file(plain / "phrase", phrase + "\n");
  ASSERT_EQ(Wallet(plain, {"restorewallet", "--recovery-phrase-file", "phrase"}).status, 0);
  const std::string own = read_file(plain / WALLET);
  EXPECT_TRUE(test_support::is_written_wallet(own, 1));
  EXPECT_EQ(Restore(_b, phrase, 0), own);
  EXPECT_EQ(Check(plain, phrase).out, matches(wallet_field(own, "address"), 0));
}

TEST_F(AccountCommandTest, CheckphraseNamesTheAccountOfEveryKindOfWallet) {
  ASSERT_EQ(Wallet(_a, {"createwallet", "--recovery-phrase-file", "words", "--account", "7"}).status, 0);
  std::string phrase = read_file(_a / "words");
  phrase.pop_back();
  const std::string plain = read_file(_a / WALLET);
  const std::string address = wallet_field(plain, "address");
  EXPECT_EQ(Check(_a, phrase).out, matches(address, 7));
  EXPECT_EQ(Check(_a, phrase, {"--json"}).out,
            R"({"recovery_phrase":"matches","address":")" + address + R"(","account":7})" + "\n");

  // A file whose account line is gone is found among the first accounts.
  write_file(_b / "stripped.wallet", test_support::without_line(plain, "account"));
  // Account 7 lies within the accounts 1 to 99 that are tried when the file names none.
  EXPECT_EQ(Check(_b, phrase, {"--wallet", "stripped.wallet"}).out, matches(address, 7));

  // The watch-only copy and a sealed wallet keep the line, and each later
  // save keeps it: decrypted again, the sealed wallet is the plain file.
  ASSERT_EQ(Wallet(_a, {"exportwatchonly", "watch.wallet"}).status, 0);
  EXPECT_EQ(wallet_field(read_file(_a / "watch.wallet"), "account"), "7");
  EXPECT_EQ(Check(_a, phrase, {"--wallet", "watch.wallet"}).out, matches(address, 7));
  write_file(_b / "pw", "a passphrase\n");
  // Puts the same wallet in the second directory, so that the decrypted file can be compared with
  // plain at the end.
  EXPECT_EQ(Restore(_b, phrase, 7), plain);
  ASSERT_EQ(Wallet(_b, {"--passphrase-file", "pw", "encryptwallet"}).status, 0);
  EXPECT_EQ(wallet_field(read_file(_b / WALLET), "account"), "7");
  // No passphrase is given here: a sealed wallet can be checked against its phrase without being
  // opened.
  EXPECT_EQ(Check(_b, phrase).out, matches(address, 7));
  ASSERT_EQ(Wallet(_b, {"--passphrase-file", "pw", "decryptwallet"}).status, 0);
  EXPECT_EQ(read_file(_b / WALLET), plain);
}

// A send saves the wallet again, with its next nonce: the account stays.
TEST(AccountSendTest, ASendKeepsTheAccountLine) {
  if (const char* missing = test_support::missing_provider_or_node()) GTEST_SKIP() << missing;
  test_support::FundedWallet funded;
  write_file(funded.dir() + "/phrase", DOC_PHRASE + "\n");
  const auto run = [&](const std::vector<std::string>& args) {
    const RunResult r = funded.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  };
  run({"restorewallet", "--force", "--recovery-phrase-file", funded.dir() + "/phrase", "--account", "2"});
  // The restored address needs coins of its own before the send, so the order of these three
  // commands matters.
  run({"mine"});
  run({"send", funded.recipient(), "100", "--yes"});
  const std::string file = read_file(funded.path());
  EXPECT_EQ(wallet_field(file, "address"), DOC_ACCOUNTS[2].address);
  // The nonce has moved on to 2, which shows that the send did write the file; without this, the
  // account line could be just what the restore left.
  EXPECT_EQ(wallet_field(file, "next_nonce"), "2");
  EXPECT_EQ(wallet_field(file, "account"), "2");
}

// Account 150 lies beyond the 99 that are searched, so only the file's account line leads to it.
// Taking that line away, or making it name 151, must therefore end in a refusal.
TEST_F(AccountCommandTest, AWalletOfNoneOfTheAccountsSearchedIsRefused) {
  const std::string file = Restore(_a, DOC_PHRASE, 150);
  const std::string address = wallet_field(file, "address");
  EXPECT_EQ(Check(_a, DOC_PHRASE).out, matches(address, 150));
  // The start that both messages share; each case adds its own ending, which says whether an
  // account named by the file was tried too.
  const std::string refused = "error: the recovery phrase does not match this wallet: it gives address " +
                              DOC_ACCOUNTS[0].address + ", not " + address + ", and none of its accounts 1 to 99";
  const struct {
    const char* name;
    std::string text;
    std::string err;
  } cases[] = {
      {"no account line", test_support::without_line(file, "account"), refused + " is this wallet\n"},
      {"another account named", test_support::replace(file, "account=150", "account=151"),
       refused + ", nor account 151 that the wallet file names, is this wallet\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(_a / WALLET, c.text);
    const RunResult r = Check(_a, DOC_PHRASE);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // A refused check must leave the wallet file as it was, wrong account line included.
    EXPECT_EQ(read_file(_a / WALLET), c.text);
  }
}

TEST_F(AccountCommandTest, AnAccountIsAPhrasesAndANumberFromZeroTo2Pow31Minus1) {
  write_file(_a / "phrase", DOC_PHRASE + "\n");
  const struct {
    std::vector<std::string> args;
    std::string err;  // a part of standard error
  } cases[] = {
      {{"createwallet", "--account", "1"},
       "createwallet: error: argument --account: only with --recovery-phrase, --recovery-phrase-file or --shares\n"},
      {{"createwallet", "--encrypt", "--account", "0"}, "argument --account: only with --recovery-phrase"},
      {{"restorewallet", "--recovery-phrase-file", "phrase", "--account", "2147483648"}, "--account"},
      {{"restorewallet", "--recovery-phrase-file", "phrase", "--account", "-1"}, "--account"},
      {{"restorewallet", "--recovery-phrase-file", "phrase", "--account", "one"}, "--account"},
      {{"checkphrase", "--recovery-phrase-file", "phrase", "--account", "1"}, "--account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const RunResult r = Wallet(_a, c.args);
    // Status 2 marks a command line that was refused, as against 1 for a command that ran and
    // failed.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // The phrase file must still be alone in the directory: a refused command creates nothing, and
    // the next case starts from the same state.
    EXPECT_EQ(test_support::list_dir(_a.path()), std::vector<std::string>{"phrase"});
  }
  // The old abbreviations keep their meaning, and the new option has its own.
  ASSERT_EQ(Wallet(_a, {"restorewallet", "--rec", "phrase", "--acc", "1", "--f"}).status, 0);
  // The address of account 1 shows that the shortened options were read as the phrase file and the
  // account number.
  EXPECT_EQ(wallet_field(read_file(_a / WALLET), "address"), DOC_ACCOUNTS[1].address);
}

TEST_F(AccountCommandTest, AnIndependentImplementationDerivesTheSameAddresses) {
  ASSERT_EQ(Wallet(_a, {"createwallet", "--recovery-phrase-file", "words"}).status, 0);
  std::string phrase = read_file(_a / "words");
  phrase.pop_back();
  // Covers both ends of the range, 0 and 2147483647, and 99, the last account that checkphrase
  // searches unasked.
  const std::vector<std::uint32_t> accounts = {0, 1, 2, 99, 1'000'000'000, MAX_ACCOUNT};
  const std::vector<test_support::JsAccount> derived = test_support::js_accounts(phrase, accounts);
  // Must stop the test on a mismatch, because the loop indexes both lists with the same k.
  ASSERT_EQ(derived.size(), accounts.size());
  for (std::size_t k = 0; k < accounts.size(); ++k) {
    SCOPED_TRACE(accounts[k]);
    EXPECT_EQ(derived[k].account, accounts[k]);
    // This restore replaces the wallet in the second directory, and the show after it reads that
    // same wallet, so the two lines must stay in this order.
    EXPECT_EQ(wallet_field(Restore(_b, phrase, accounts[k]), "address"), derived[k].address);
    EXPECT_EQ(Wallet(_b, {"show", "--checksummed"}).out, derived[k].checksummed + "\n");
  }
  // A wallet created without --account holds account 0, the first in the list.
  EXPECT_EQ(wallet_field(read_file(_a / WALLET), "address"), derived[0].address);
}

}  // namespace
}  // namespace talvorn
