// Recovery shares through the real binary with the ML-DSA-87 provider:
// split 2-of-3 and 3-of-5 into files and restore the same key from each
// subset of K, split a phrase's wallet, agree with the npm slip39 package
// both ways, refuse each bad set with nothing written, and take the shares
// out and back on a terminal with the check of each written copy.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "app/talvorn_wallet.h"
#include "common/cli.h"
#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/interop.h"
#include "support/process.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn {
namespace {

using test_support::address_in;
using test_support::file_mode;
using test_support::list_dir;
using test_support::public_key_in;
using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;
using test_support::write_file;

// Relative to the directory a command runs in, so tests reach it as dir / WALLET after running the
// command in dir.
const std::string WALLET = "data/talvorn.wallet";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Every subset of size of the numbers 1 .. count.
std::vector<std::vector<unsigned>> subsets(unsigned count, unsigned size) {
  // Walks the bit masks below 2^count and keeps those with size bits set; bit k stands for the
  // number k + 1. With count 3 and size 2 the masks 3, 5 and 6 pass, giving {1,2}, {1,3} and
  // {2,3}. The cost doubles with each step of count, which is fine for the 3 and 5 used here.
  std::vector<std::vector<unsigned>> out;
  for (unsigned mask = 0; mask < (1U << count); ++mask) {
    if (static_cast<unsigned>(__builtin_popcount(mask)) != size) continue;
    std::vector<unsigned> subset;
    for (unsigned k = 0; k < count; ++k) {
      // The shift binds tighter than the &, so this tests bit k of mask.
      if ((mask >> k & 1U) != 0) subset.push_back(k + 1);
    }
    out.push_back(subset);
  }
  return out;
}

TEST(RecoverySharesOptionsTest, TheNewOptionsLeaveTheOldAbbreviationsAlone) {
  const ParserDef parser = build_parser();
  // Each short form has to stay an unambiguous prefix: a new restorewallet option starting with
  // "f", "e" or "rec" could make the parse fail here and break command lines already in use.
  ParseResult r = parse_command_line(parser, {"restorewallet", "--f", "--e", "--rec", "p"});
  ASSERT_EQ(r.kind, ParseResult::Kind::OK) << r.output;
  EXPECT_TRUE(r.args.flag("force"));
  EXPECT_TRUE(r.args.flag("encrypt"));
  // --shares is a prefix of --shares-dir: the exact name wins.
  r = parse_command_line(parser, {"createwallet", "--f", "--e", "--shares", "2-of-3", "--shares-d", "d"});
  ASSERT_EQ(r.kind, ParseResult::Kind::OK) << r.output;
  EXPECT_EQ(r.args.value("shares"), "2-of-3");
  // The value is looked up under shares_dir, with an underscore, though the option is spelled with
  // a dash.
  EXPECT_EQ(r.args.value("shares_dir"), "d");
}

// Runs the built wallet program in temporary directories and judges it by exit status, output and
// the files it leaves. Shares reads back what a split wrote, and Gather lays out a chosen
// selection for a later restorewallet or checkshares.
class RecoverySharesCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the bodies can use
    // OQS_PROVIDER without a null check of their own.
    if (test_support::OQS_PROVIDER == nullptr) GTEST_SKIP() << test_support::NO_OQS_PROVIDER;
  }

  // The wallet in dir, in a session of its own, so it has no terminal.
  RunResult Wallet(const TempDir& dir, const std::vector<std::string>& args) {
    return test_support::run_wallet_without_terminal(args, dir.path(), test_support::OQS_PROVIDER);
  }

  // The check inside is an EXPECT because the ASSERT macros return without a value and so do not
  // compile in a function that returns a string.
  std::string PublicKey(const TempDir& dir) {
    const RunResult r = Wallet(dir, {"show", "--pub"});
    EXPECT_EQ(r.status, 0) << r.err;
    return public_key_in(r.out);
  }

  // The shares in dir/shares/share-I-of-N.txt, 1-based in order.
  std::vector<std::string> Shares(const TempDir& dir, unsigned count) {
    // The owner-only mode is checked on each read, so a test that calls this also covers the
    // permissions of the files. The share with number k ends up at index k - 1.
    std::vector<std::string> shares;
    for (unsigned k = 1; k <= count; ++k) {
      const std::string path = dir / ("shares/share-" + std::to_string(k) + "-of-" + std::to_string(count) + ".txt");
      EXPECT_EQ(file_mode(path), 0600u) << path;
      shares.push_back(first_line(read_file(path)));
    }
    return shares;
  }

  // A directory of dir holding the given shares, one owner-only file each.
  std::string Gather(const TempDir& dir, const std::string& name, const std::vector<std::string>& shares) {
    ::mkdir((dir / name).c_str(), 0700);
    // Files are named by their 0-based place in the list, which is why the expected messages speak
    // of given/0 and given/1 whatever the member numbers are. The returned name is relative, to be
    // passed to a command that runs in dir.
    for (std::size_t k = 0; k < shares.size(); ++k)
      write_file(dir / (name + "/" + std::to_string(k)), shares[k] + "\n");
    return name;
  }

  // GoogleTest builds a new fixture object for each test, so neither directory carries files over
  // from one test to the next.
  TempDir _a, _b;
};

TEST_F(RecoverySharesCommandTest, EveryKOfTheSharesRestoresTheSameKey) {
  // 2-of-3 has 3 subsets of threshold size and 3-of-5 has 10, so 13 restores are run in all.
  for (const auto& [threshold, count] : {std::pair{2U, 3U}, std::pair{3U, 5U}}) {
    const std::string scheme = std::to_string(threshold) + "-of-" + std::to_string(count);
    SCOPED_TRACE(scheme);
    const TempDir made;
    const RunResult created = Wallet(made, {"createwallet", "--shares", scheme, "--shares-dir", "shares"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.err, "");
    EXPECT_EQ(file_mode(made / "shares"), 0700u);
    // An exact count, so a temporary or extra file left beside the shares fails the test.
    EXPECT_EQ(list_dir(made / "shares").size(), count);
    const std::vector<std::string> shares = Shares(made, count);
    for (const std::string& share : shares) {
      EXPECT_EQ(test_support::lines_of(share).size(), 1u);
      // Looks for the start of the share, cut at the first space from offset 30 on so that it ends
      // on a whole word. Neither standard output nor the wallet file may hold it: the shares
      // belong in their own files.
      EXPECT_FALSE(contains(created.out + read_file(made / WALLET), share.substr(0, share.find(' ', 30))));
    }
    const std::string key = PublicKey(made);
    // Counts across the subsets of one scheme, so that form % 3 takes the three spellings in turn.
    // The 3 subsets of 2-of-3 use each spelling once; the 10 of 3-of-5 use the first four times
    // and the others three times.
    std::size_t form = 0;
    for (const std::vector<unsigned>& subset : subsets(count, threshold)) {
      std::vector<std::string> given;
      // Subsets hold member numbers from 1, the vector counts from 0.
      for (const unsigned k : subset) given.push_back(shares[k - 1]);
      const TempDir restored;
      const std::string dir = Gather(restored, "given", given);
      // --shares with no K-of-N after it reads shares, as --combine-shares.
      const std::vector<std::string> forms[] = {{"restorewallet", "--combine-shares", "--shares-dir", dir},
                                                {"restorewallet", "--shares", "--shares-dir", dir},
                                                {"restorewallet", "--shares-dir", dir, "--shares"}};
      const RunResult r = Wallet(restored, forms[form++ % 3]);
      ASSERT_EQ(r.status, 0) << r.err;
      // The files are compared whole, so an unsealed wallet file must depend on the key alone: a
      // time stamp or random field in it would break this.
      EXPECT_EQ(read_file(restored / WALLET), read_file(made / WALLET));
    }
    // Fewer than K: said, and nothing written.
    const TempDir short_of_one;
    // Takes one share less than the threshold: 1 for 2-of-3, 2 for 3-of-5.
    std::vector<std::string> too_few(shares.begin(), shares.begin() + threshold - 1);
    const RunResult r = Wallet(
        short_of_one, {"restorewallet", "--combine-shares", "--shares-dir", Gather(short_of_one, "given", too_few)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: too few shares: " + std::to_string(threshold - 1) + " given, " +
                         std::to_string(threshold) + " needed\n");
    EXPECT_FALSE(exists(short_of_one / WALLET));
    // The key was read before the restores; reading it again shows the first wallet still gives
    // the same one.
    EXPECT_EQ(key, public_key_in(Wallet(made, {"show", "--pub"}).out));
  }
}

// Shares split the seed, and an account is taken of the seed whatever it
// was read from: the shares of an account's wallet restore that account, and
// checkshares names it.
TEST_F(RecoverySharesCommandTest, SharesRestoreTheAccountTheyWereMadeFor) {
  const TempDir made;
  const RunResult created =
      Wallet(made, {"createwallet", "--shares", "2-of-3", "--shares-dir", "shares", "--account", "3"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_TRUE(contains(read_file(made / WALLET), "\naccount=3\n"));
  const std::vector<std::string> shares = Shares(made, 3);
  // Given as member 3 before member 1, so the order of the files must not matter.
  const std::string two = Gather(made, "two", {shares[2], shares[0]});
  const RunResult checked = Wallet(made, {"checkshares", "--shares-dir", two});
  ASSERT_EQ(checked.status, 0) << checked.err;
  EXPECT_TRUE(contains(checked.out, "recovery_shares=match address=")) << checked.out;
  EXPECT_TRUE(contains(checked.out, " account=3\n")) << checked.out;

  const TempDir account_three, account_zero;
  const RunResult restored =
      Wallet(account_three, {"restorewallet", "--shares", "--shares-dir",
                             Gather(account_three, "two", {shares[1], shares[2]}), "--account", "3"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(read_file(account_three / WALLET), read_file(made / WALLET));
  // The seed's own key is another wallet, which the shares say they are not.
  const RunResult zero = Wallet(
      account_zero, {"restorewallet", "--shares", "--shares-dir", Gather(account_zero, "two", {shares[0], shares[1]})});
  // The restore succeeds without --account: the shares alone do not tell the command that the
  // wallet they came from used account 3.
  ASSERT_EQ(zero.status, 0) << zero.err;
  EXPECT_NE(PublicKey(account_zero), PublicKey(made));
  // Uses the directory that Gather made for the restore above. The wallet here was made from the
  // seed's own key, so the match is reported with no account field.
  const RunResult own = Wallet(account_zero, {"checkshares", "--shares-dir", "two"});
  ASSERT_EQ(own.status, 0) << own.err;
  EXPECT_FALSE(contains(own.out, "account=")) << own.out;
}

// What the options cannot mean is a usage error (status 2), said before
// anything is asked, made or written.
TEST_F(RecoverySharesCommandTest, OptionsThatCannotGoTogetherAreUsageErrors) {
  // Gives the last case a file that exists, so a missing file cannot be the reason for its error.
  // It is also the one entry the directory may hold after each case.
  write_file(_a / "words", "not read\n");
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"createwallet", "--shares", "1-of-3"}, "argument --shares: expected K-of-N, with 2 <= K <= N <= 16"},
      {{"createwallet", "--shares", "3-of-17"}, "argument --shares: expected K-of-N"},
      {{"createwallet", "--shares", "three"}, "argument --shares: expected K-of-N"},
      {{"restorewallet", "--shares", "4-of-3"}, "argument --shares: expected K-of-N"},
      {{"createwallet", "--shares-dir", "d"}, "argument --shares-dir: needs --shares K-of-N"},
      {{"restorewallet", "--shares-dir", "d"}, "argument --shares-dir: needs --combine-shares (the shares to read)"},
      {{"restorewallet", "--combine-shares", "--shares", "2-of-3"},
       "argument --combine-shares: not allowed with --shares"},
      {{"restorewallet", "--combine-shares", "--recovery-phrase-file", "words"},
       "argument --combine-shares: not allowed with --recovery-phrase-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult r = Wallet(_a, c.args);
    // Status 2 marks a usage error, apart from the 1 that the other tests expect when a
    // well-formed command is refused.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    EXPECT_EQ(list_dir(_a.path()), std::vector<std::string>{"words"});
  }
}

TEST_F(RecoverySharesCommandTest, AWalletRestoredFromItsPhraseIsSplitToo) {
  ASSERT_EQ(Wallet(_a, {"createwallet", "--recovery-phrase-file", "words"}).status, 0);
  // The command runs in _b, so the phrase file is reached through the parent: a path ending in /x1
  // gives ../x1/words. This needs both temporary directories to have the same parent.
  const RunResult split = Wallet(
      _b, {"restorewallet", "--recovery-phrase-file", "../" + _a.path().substr(_a.path().rfind('/') + 1) + "/words",
           "--shares", "2-of-3", "--shares-dir", "shares"});
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(read_file(_b / WALLET), read_file(_a / WALLET));
  const std::vector<std::string> shares = Shares(_b, 3);
  // Shares made in _b are checked against the wallet in _a, which was never split itself: what
  // counts is the key, not which command made the shares.
  const RunResult checked = Wallet(_a, {"checkshares", "--shares-dir", Gather(_a, "two", {shares[2], shares[0]})});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "recovery_shares=match address=" + address_in(split.out) + "\n");

  // Both backups at once, of one key; sealed, the shares still check
  // without the passphrase.
  const TempDir both;
  write_file(both / "pw", "shares passphrase\n");
  const RunResult made = Wallet(both, {"--passphrase-file", "pw", "createwallet", "--encrypt", "--recovery-phrase-file",
                                       "words", "--shares", "2-of-2", "--shares-dir", "shares"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(contains(made.out, " sealed=1\n")) << made.out;
  EXPECT_EQ(Wallet(both, {"checkphrase", "--recovery-phrase-file", "words"}).status, 0);
  // No passphrase file is given and the session has no terminal to ask on, so a check that needed
  // to open the sealed key would fail here.
  const RunResult sealed = Wallet(both, {"checkshares", "--shares-dir", "shares"});
  EXPECT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(sealed.out, "recovery_shares=match address=" + address_in(made.out) + "\n");
}

// Goes round in a circle: shares made here are combined by the package, then the seed it recovered
// is split by the package and restored here. Both directions must end at one public key.
TEST_F(RecoverySharesCommandTest, SharesAgreeWithTheSlip39PackageBothWays) {
  ASSERT_EQ(Wallet(_a, {"createwallet", "--shares", "3-of-5", "--shares-dir", "shares"}).status, 0);
  const std::vector<std::string> shares = Shares(_a, 5);
  const test_support::JsPhraseKeys js = test_support::js_keys_from_shares({shares[4], shares[1], shares[3]});
  EXPECT_EQ(js.public_key_hex, PublicKey(_a));

  // The package's shares, of both extendable settings, restore here to the
  // key noble derives from the seed.
  for (const bool extendable : {true, false}) {
    SCOPED_TRACE(extendable ? "extendable" : "not extendable");
    const std::vector<std::string> made = test_support::js_shares_of(2, 3, js.seed_hex, extendable);
    const TempDir restored;
    const RunResult r = Wallet(
        restored, {"restorewallet", "--combine-shares", "--shares-dir", Gather(restored, "js", {made[2], made[0]})});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PublicKey(restored), js.public_key_hex);
  }
}

TEST_F(RecoverySharesCommandTest, EachBadSetIsRefusedWithItsOwnReasonAndNothingWritten) {
  // Two runs with the same scheme make two unrelated sets, so ours and theirs differ in key and
  // set but not in K or N.
  ASSERT_EQ(Wallet(_a, {"createwallet", "--shares", "2-of-3", "--shares-dir", "shares"}).status, 0);
  ASSERT_EQ(Wallet(_b, {"createwallet", "--shares", "2-of-3", "--shares-dir", "shares"}).status, 0);
  const std::vector<std::string> ours = Shares(_a, 3);
  const std::vector<std::string> theirs = Shares(_b, 3);
  std::string mistyped = ours[1];
  // Steps past five spaces, which lands on the sixth word (index 5 from 0). The first four words
  // of a SLIP-39 share hold the set and member fields, so a change here leaves those intact and it
  // falls to the checksum to notice.
  const std::size_t fifth = [&] {
    std::size_t at = 0;
    for (int k = 0; k < 5; ++k) at = mistyped.find(' ', at) + 1;
    return at;
  }();
  mistyped.replace(fifth, mistyped.find(' ', fifth) - fifth, mistyped.compare(fifth, 4, "zero") == 0 ? "zoom" : "zero");
  // Each error names a file by its place in given/ but a member by its number in the set: ours[2]
  // is member 3, yet its first copy is given/0.
  const struct {
    std::string name;
    std::vector<std::string> shares;
    std::string error;
  } cases[] = {
      {"another set", {ours[0], theirs[1]}, "is from another set than share file given/0"},
      {"a repeated share", {ours[2], ours[2]}, "repeats share file given/0 (member 3 of the set)"},
      {"too few", {ours[1]}, "too few shares: 1 given, 2 needed"},
      {"a mistyped word", {ours[0], mistyped}, "share file given/1's checksum does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir empty;
    const RunResult r =
        Wallet(empty, {"restorewallet", "--combine-shares", "--shares-dir", Gather(empty, "given", c.shares)});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    // Stricter than looking for the wallet file: not even its directory may have been created.
    EXPECT_FALSE(exists(empty / "data")) << "nothing is written";
    // The same bad set must also fail against an existing wallet. All cases share _a, so the first
    // five letters of their names have to differ ("anoth", "a rep", "too f", "a mis"), or the
    // files of two cases would mix in one directory.
    const RunResult checked =
        Wallet(_a, {"checkshares", "--shares-dir", Gather(_a, "check-" + c.name.substr(0, 5), c.shares)});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out, "");
  }
  // Shares of another wallet: checkshares says whose key they give.
  const RunResult other = Wallet(_a, {"checkshares", "--shares-dir", Gather(_a, "theirs", {theirs[0], theirs[2]})});
  EXPECT_EQ(other.status, 1);
  EXPECT_TRUE(contains(other.err, "error: the recovery shares do not match this wallet: they give address "))
      << other.err;

  // Share files that others may read are refused; an existing share file is
  // never replaced, and the wallet is then not made.
  Gather(_a, "open", {ours[0], ours[1]});
  ::chmod((_a / "open/0").c_str(), 0644);
  // The two shares are a good pair for this wallet, so the mode 0644 on open/0 is the one thing
  // left to refuse.
  EXPECT_TRUE(contains(Wallet(_a, {"checkshares", "--shares-dir", "open"}).err, "refusing share file open/0"));
  const std::string before = read_file(_a / "shares/share-2-of-3.txt");
  // With --force the wallet already there is not what stops the command; the force does not extend
  // to share files. The first name that is taken, share 1, is the one reported.
  const RunResult again = Wallet(_a, {"createwallet", "--force", "--shares", "2-of-3", "--shares-dir", "shares"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: refusing share file shares/share-1-of-3.txt: File exists\n");
  EXPECT_EQ(read_file(_a / "shares/share-2-of-3.txt"), before);
  // The old shares still match, so the forced command stopped before it put a new key in the
  // wallet.
  EXPECT_EQ(Wallet(_a, {"checkshares", "--shares-dir", Gather(_a, "still", {ours[0], ours[1]})}).status, 0);

  // No terminal and no directory: the shares have nowhere to go.
  const TempDir none;
  const RunResult nowhere = Wallet(none, {"createwallet", "--shares", "2-of-3"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_TRUE(contains(nowhere.err, "shown only on a terminal and there is none")) << nowhere.err;
  EXPECT_FALSE(exists(none / WALLET));
}

// The ceremony on a terminal: each share shown, the screen cleared, three
// of its words asked back, then the next; and the shares typed back, a
// repeated one said and typed again.
TEST_F(RecoverySharesCommandTest, TheTerminalShowsEachShareAndTakesThemBack) {
  // Cursor home, clear the screen, then clear the scrollback. Without the last part the words
  // could still be scrolled back to while the copy is being checked.
  const std::string clear = "\x1b[H\x1b[2J\x1b[3J";
  // The programs below are started directly and not through Wallet, so the provider has to be
  // passed to them here.
  const test_support::EnvChanges env = {{"TALVORN_LIBOQS", test_support::OQS_PROVIDER},
                                        {"TALVORN_RPC_TOKEN", std::nullopt}};
  // Declared outside the block because the second half types these words back after the first
  // process is gone.
  std::vector<std::vector<std::string>> shares;
  {
    // The shell gets the wallet program as $0 and its arguments as $@. Output and errors go to
    // files, so what the test reads from the terminal is what the program wrote to the terminal
    // itself. With exec the program takes the shell's place, and wait() gives its own exit status.
    test_support::PtyProcess child(
        "/bin/sh", {"-c", "exec \"$0\" \"$@\" >out 2>err", TALVORN_WALLET_BIN, "createwallet", "--shares", "2-of-3"},
        _a.path(), env);
    const std::regex cell("([0-9]+)\\. ([a-z]+)");
    const std::regex question("Word ([0-9]+) of 33: ");
    for (int k = 1; k <= 3; ++k) {
      child.expect("Share " + std::to_string(k) + " of 3: write these words down");
      const std::string shown = child.expect("Press Enter once all 33 words are written down");
      std::vector<std::string> words;
      // Words are stored in the order they appear and their printed numbers are not used, so the
      // display must number them in reading order, or the answers below would pick wrong words.
      for (auto it = std::sregex_iterator(shown.begin(), shown.end(), cell); it != std::sregex_iterator(); ++it) {
        words.push_back((*it)[2]);
      }
      // A 256-bit secret gives 33 words of 10 bits: 4 for the header, 26 for the value with its
      // padding and 3 for the checksum.
      ASSERT_EQ(words.size(), 33u) << shown;
      child.type("\n");
      // The cleared screen must come before the first question; otherwise the answers could be
      // read off the display and the check would prove nothing.
      child.expect(clear);
      for (int q = 0; q < 3; ++q) {
        const std::string asked = child.expect(" of 33: ");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(asked, m, question)) << asked;
        // Which word is asked is read from the question itself: "Word 7 of 33: " is answered with
        // words[6].
        child.type(words.at(std::stoul(m[1]) - 1) + "\n");
      }
      child.expect("Your copy is right");
      shares.push_back(words);
    }
    EXPECT_EQ(child.wait().status, 0);
  }
  EXPECT_EQ(read_file(_a / "err"), "");
  // Joins the words from index from up to but not including to, and ends with the newline that
  // submits them: line(w, 20, 33) types words 21 to 33.
  const auto line = [](const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t k = from; k < to; ++k) out += (out.empty() ? "" : " ") + words[k];
    return out + "\n";
  };
  test_support::PtyProcess child(
      "/bin/sh", {"-c", "exec \"$0\" \"$@\" >out 2>err", TALVORN_WALLET_BIN, "restorewallet", "--combine-shares"},
      _b.path(), env);
  child.expect("Share 1 (33 words");
  // A share may be typed in parts: after 20 words the program asks for the 13 that are left.
  child.type(line(shares[2], 0, 20));
  child.expect("Words 21 to 33: ");
  child.type(line(shares[2], 20, 33));
  child.expect("1 of 2 shares given");
  // The same share again, this time on one line. It must not count towards the threshold: the
  // program stays at share 2 and asks for it once more.
  child.type(line(shares[2], 0, 33));
  child.expect("share 2 repeats share 1 (member 3 of the set): each share is given once: type share 2 again");
  child.type(line(shares[0], 0, 33));
  // The second distinct share reaches the threshold of 2, so the command ends without asking for
  // the third.
  EXPECT_EQ(child.wait().status, 0);
  EXPECT_EQ(read_file(_b / WALLET), read_file(_a / WALLET));
}

// A share whose copy is not given back right ends the command: no wallet,
// and the message names the share.
TEST_F(RecoverySharesCommandTest, AShareNotCheckedMakesNoWallet) {
  const std::string clear = "\x1b[H\x1b[2J\x1b[3J";
  test_support::PtyProcess child(
      "/bin/sh", {"-c", "exec \"$0\" \"$@\" >out 2>err", TALVORN_WALLET_BIN, "createwallet", "--shares", "3-of-4"},
      _a.path(), {{"TALVORN_LIBOQS", test_support::OQS_PROVIDER}, {"TALVORN_RPC_TOKEN", std::nullopt}});
  child.expect("any 3 of them restore it");
  child.expect("Press Enter once all 33 words are written down");
  child.type("\n");
  child.expect(clear);
  // Three wrong answers in a row. After the first and the second the program waits for Enter and
  // clears the screen before it asks again; the third ends the command, so no prompt is awaited
  // after it.
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      child.expect("Press Enter when your copy is right");
      child.type("\n");
      child.expect(clear);
    }
    child.expect(" of 33: ");
    child.type("notaword\n");
  }
  EXPECT_EQ(child.wait().status, 1);
  // The text starts in mid-sentence because the test does not fix which word was asked for.
  EXPECT_TRUE(contains(read_file(_a / "err"),
                       " of share 1 of 4 was not given right in 3 tries: no wallet was created (running the command "
                       "again makes new shares)\n"))
      << read_file(_a / "err");
  EXPECT_FALSE(exists(_a / WALLET));
}

}  // namespace
}  // namespace talvorn
