// Sealed wallets through the real binary: the commands, the passphrase file
// and the terminal, the development node, libsodium's JavaScript build as an
// independent implementation, and a conversion that is cut short.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "app/wallet_view.h"
#include "storage/wallet_format.h"
#include "storage/wallet_store.h"
#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/devnode_client.h"
#include "support/interop.h"
#include "support/process.h"
#include "support/pty_process.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::pattern_private_key;
using test_support::pattern_record;
using test_support::pattern_wallet_text;
using test_support::PtyProcess;
using test_support::read_file;
using test_support::RunResult;
using test_support::ScriptedNode;
using test_support::TempDir;
using test_support::write_file;

// A recipient of 128 hex digits, the length of an address. It need not exist, because each send
// here to this address must fail before the node is asked anything.
const std::string TO = std::string(128, 'd');

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Matches the key together with the newline before it, so a key that ends in the same letters is
// not taken for it. The sum steps over that newline, the key and the equals sign: for the 8
// letters of kdf_salt found at 100, the value starts at 110. The key must be in the text, past its
// first line. A value on a last line without a newline runs to the end, since substr cuts an
// oversized count.
std::string line_value(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n" + key + "=") + key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

// Works on its own copy. The cast to unsigned char matters because toupper is undefined for a
// negative char.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Turns each pair of hex digits into one byte, so "4f0a" gives 0x4f and 0x0a. The bound i + 1
// leaves out a last digit without a partner.
std::string raw_bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A directory with the pattern wallet in its plain form and passphrase files.
class SealedWalletCommandTest : public ::testing::Test {
 protected:
  // Runs before each test, so each one starts from a plain wallet at nonce 3 in a directory of its
  // own. The passphrase files take write_file's default mode, which has to keep group and others
  // out, or the wallet would refuse them as PassphraseFileRules shows.
  void SetUp() override {
    write_file(_wallet, pattern_wallet_text(3));
    write_file(_dir / "pw", "first passphrase\n");
    write_file(_dir / "pw2", "second passphrase\n");
  }
  // Runs the binary inside the temporary directory with the wallet named relatively. Messages then
  // say w.wallet instead of a path that changes with each run, which lets the tests compare whole
  // outputs.
  RunResult Wallet(std::vector<std::string> args, const test_support::Env& env = {}) {
    args.insert(args.begin(), {"--wallet", "w.wallet"});
    return test_support::run_wallet(args, env, _dir.path());
  }
  // Reads the file afresh on each call. Tests keep an earlier result and compare it with a later
  // one to show that a refused command left every byte alone.
  std::string Text() { return read_file(_wallet); }

  // Has to stay ahead of _wallet, whose initializer builds its path from it; members are
  // initialized in the order they are declared.
  TempDir _dir;
  const std::string _wallet = _dir / "w.wallet";
  // Computed in the test process from the same record, without the sealed mark. Tests add "
  // sealed=1" themselves when they expect a sealed wallet.
  const std::string _view = public_view(pattern_record(3));
};

// Takes one file through plain, sealed with pw, sealed with pw2, and back to plain. Each step
// depends on the file the step before left, hence the ASSERTs on the commands that must succeed.
TEST_F(SealedWalletCommandTest, ConvertsBothWaysAndChangesThePassphrase) {
  const std::string plain = Text();
  RunResult sealed = Wallet({"--passphrase-file", "pw", "encryptwallet"});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(sealed.out, _view + " sealed=1\nwallet_file=w.wallet\n");
  EXPECT_EQ(sealed.err, "");
  const std::string sealed_text = Text();
  // The mode is octal: read and write for the owner, nothing for others. It is checked after the
  // conversion, which must not leave the wallet with wider access.
  EXPECT_EQ(test_support::file_mode(_wallet), 0600u);
  EXPECT_TRUE(
      sealed_text.starts_with("# TALVORN mainnet local wallet. Keep this file private.\n"
                              "# Its private key is sealed with a passphrase. The passphrase cannot be "
                              "recovered.\nnetwork=mainnet\nalgorithm=ml-dsa-87\n"));
  EXPECT_EQ(line_value(sealed_text, "kdf_opslimit"), "1");
  // 201326592 is 192 * 1024 * 1024.
  EXPECT_EQ(line_value(sealed_text, "kdf_memlimit"), "201326592");
  // The key could leak in more than one spelling, so the file is searched for lower case hex,
  // upper case hex and the bare bytes.
  for (const std::string& copy :
       {pattern_private_key(), upper(pattern_private_key()), raw_bytes(pattern_private_key())}) {
    // The offsets count characters, so they mean different places in the copies: bytes 128 to 159
    // of the key in the two hex spellings, bytes 256 to 319 in the raw one.
    EXPECT_FALSE(contains(sealed_text, copy.substr(256, 64)));  // past the key's public parts
  }

  // Read-only commands need nothing more.
  RunResult shown = Wallet({"show"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, _view + " sealed=1\n");

  // On a wallet that is already sealed, encryptwallet changes the passphrase: --passphrase-file
  // now gives the current one and --new-passphrase-file the next. On the plain wallet above,
  // --passphrase-file gave the new one.
  RunResult changed = Wallet({"--passphrase-file", "pw", "encryptwallet", "--new-passphrase-file", "pw2"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  const std::string changed_text = Text();
  // A new passphrase comes with a new salt, so the key was derived and sealed afresh.
  EXPECT_NE(line_value(changed_text, "kdf_salt"), line_value(sealed_text, "kdf_salt"));

  RunResult old = Wallet({"--passphrase-file", "pw", "decryptwallet"});
  EXPECT_EQ(old.status, 1);
  EXPECT_EQ(old.out, "");
  EXPECT_EQ(old.err, "error: wrong passphrase or damaged wallet file\n");
  // A failed opening must not touch the file, or one mistyped passphrase could cost the user the
  // key.
  EXPECT_EQ(Text(), changed_text);

  RunResult back = Wallet({"--passphrase-file", "pw2", "decryptwallet"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, _view + "\nwallet_file=w.wallet\n");
  // Byte for byte the text from before sealing, so the sealing lines and their header are gone and
  // nothing else was lost on the way.
  EXPECT_EQ(Text(), plain);
}

TEST_F(SealedWalletCommandTest, PassphraseFileRules) {
  const std::string plain = Text();
  // 0644 opens the file to group and others, 0640 to the group alone, which is already enough for
  // a refusal. The empty file gets 0600 so that it passes the mode check and fails for its
  // content.
  write_file(_dir / "open", "x\n", 0644);
  write_file(_dir / "group", "x\n", 0640);
  write_file(_dir / "empty", "", 0600);
  // The err field holds the whole of stderr, so a second message would fail the comparison too.
  // The file called missing is deliberately not created.
  struct Case {
    std::string file;
    std::string err;
  } refusals[] = {
      {"open", "error: refusing passphrase file open: group or others may read it (mode 0644)\n"},
      {"group", "error: refusing passphrase file group: group or others may read it (mode 0640)\n"},
      {"missing", "error: open passphrase file missing: No such file or directory\n"},
      {"empty", "error: the passphrase must not be empty\n"},
  };
  // Each refusal has to leave the wallet plain, for the next case and for the sealing after the
  // loop.
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.file);
    RunResult r = Wallet({"--passphrase-file", c.file, "encryptwallet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Text(), plain);
  }
  // Only the first line counts, without its line end; blanks are kept.
  write_file(_dir / "crlf", " two words \r\nsecond line\n");
  // Both files give the same 11 characters, " two words ": crlf loses its line end and its second
  // line, and bare has no line end to lose. Sealing with one and opening with the other shows that
  // the two are read alike.
  write_file(_dir / "bare", " two words ");
  ASSERT_EQ(Wallet({"--passphrase-file", "crlf", "encryptwallet"}).status, 0);
  // This must fail first, so that the success of the next run is due to the matching passphrase.
  EXPECT_EQ(Wallet({"--passphrase-file", "pw", "decryptwallet"}).status, 1);
  EXPECT_EQ(Wallet({"--passphrase-file", "bare", "decryptwallet"}).status, 0);
  EXPECT_EQ(Text(), plain);
  // The run before has made the wallet plain again, so there is nothing left to open.
  RunResult not_sealed = Wallet({"--passphrase-file", "pw", "decryptwallet"});
  EXPECT_EQ(not_sealed.status, 1);
  EXPECT_EQ(not_sealed.err, "error: wallet is not sealed: w.wallet\n");
}

TEST_F(SealedWalletCommandTest, SendThatCannotOpenTheKeySendsNothing) {
  ASSERT_EQ(Wallet({"--passphrase-file", "pw", "encryptwallet"}).status, 0);
  const std::string sealed = Text();
  // One node serves the three runs below with a reply waiting, and the connection count at the end
  // covers them all.
  ScriptedNode node;
  node.reply("recommended_min_fee=1\n");
  // A liboqs to find: without one, a sealed send stops before the passphrase.
  const test_support::Env liboqs = {{"TALVORN_LIBOQS", test_support::fake_oqs_library()}};
  RunResult wrong =
      Wallet({"--passphrase-file", "pw2", "--rpc-port", std::to_string(node.port()), "send", TO, "5"}, liboqs);
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, "error: wrong passphrase or damaged wallet file\n");

  // Without a passphrase file and without a terminal (a new session has none).
  const std::string setsid = test_support::find_program("setsid");
  ASSERT_FALSE(setsid.empty());
  // setsid starts the wallet in a new session, which has no controlling terminal, so it cannot
  // fall back on the terminal the tests were started from. With --wait, setsid stays until the
  // wallet ends and passes on its exit status, which is what the check below reads.
  RunResult no_tty = test_support::run_process({setsid,
                                                {"--wait", TALVORN_WALLET_BIN, "--wallet", "w.wallet", "--rpc-port",
                                                 std::to_string(node.port()), "send", TO, "5"},
                                                liboqs,
                                                _dir.path(),
                                                ""});
  EXPECT_EQ(no_tty.status, 1);
  EXPECT_EQ(no_tty.err,
            "error: a passphrase is needed and there is no terminal to ask for it (use --passphrase-file)\n");

  // Without liboqs as well: that is said first, and no passphrase is asked
  // for, nor the key derived, for a key that could not sign.
  RunResult no_liboqs =
      test_support::run_process({setsid,
                                 {"--wait", TALVORN_WALLET_BIN, "--wallet", "w.wallet", "--liboqs",
                                  "/nonexistent/liboqs.so", "--rpc-port", std::to_string(node.port()), "send", TO, "5"},
                                 {{"TALVORN_LIBOQS", std::nullopt}},
                                 _dir.path(),
                                 ""});
  EXPECT_EQ(no_liboqs.status, 1);
  // On a machine with liboqs at one of these paths the run may fail with another message, so only
  // its exit status is checked there.
  if (::access("/usr/lib/liboqs.so", F_OK) != 0 && ::access("/usr/local/lib/liboqs.so", F_OK) != 0) {
    // rfind from position 0 can match only at the start, so this tests a prefix; the rest of the
    // message is left open.
    EXPECT_EQ(no_liboqs.err.rfind("error: liboqs is required for local ML-DSA-87 keygen/sign. ", 0), 0u)
        << no_liboqs.err;
  }

  // Counts connections, not requests, so even an idle connection from one of the three runs would
  // fail here.
  EXPECT_EQ(node.connections(), 0u);
  EXPECT_EQ(Text(), sealed);
}

// Four runs, each on a terminal of its own, share one wallet file: the first seals it, the second
// and third must leave it sealed, and the last opens it with the passphrase typed in the first.
TEST_F(SealedWalletCommandTest, TheTerminalIsAskedWithEchoOff) {
  const std::string plain = Text();
  {
    PtyProcess child(TALVORN_WALLET_BIN, {"--wallet", "w.wallet", "encryptwallet"}, _dir.path(), {});
    // Waiting for the prompt comes before reading the flags: until it is shown, the wallet may not
    // have switched echo off yet.
    child.expect("New passphrase: ");
    EXPECT_EQ(child.local_flags() & ECHO, 0u);
    child.type("typed secret\n");
    child.expect("Repeat the new passphrase: ");
    child.type("typed secret\n");
    const test_support::ProcessResult end = child.wait();
    EXPECT_EQ(end.status, 0) << end.out;
    // The terminal turns each newline the program writes into \r\n, so the expected text differs
    // here from the runs that write to a pipe.
    EXPECT_TRUE(contains(end.out, " sealed=1\r\nwallet_file=w.wallet")) << end.out;
    EXPECT_FALSE(contains(end.out, "typed")) << "echoed: " << end.out;
    // Read after the program has ended, as these are the settings a user's shell would get back.
    EXPECT_NE(child.local_flags() & ECHO, 0u) << "echo left off";
  }
  const std::string sealed = Text();
  {
    PtyProcess child(TALVORN_WALLET_BIN, {"--wallet", "w.wallet", "encryptwallet"}, _dir.path(), {});
    // A sealed wallet asks for its current passphrase before the new one and its repetition.
    child.expect("Passphrase: ");
    child.type("typed secret\n");
    child.expect("New passphrase: ");
    child.type("one\n");
    child.expect("Repeat the new passphrase: ");
    child.type("another\n");
    const test_support::ProcessResult end = child.wait();
    EXPECT_EQ(end.status, 1);
    EXPECT_TRUE(contains(end.out, "error: the passphrases do not match")) << end.out;
    // The right current passphrase is not enough: with two different new ones the old sealing
    // stays.
    EXPECT_EQ(Text(), sealed);
  }
  {
    // Ctrl-C at the prompt ends the run as usual, with the terminal restored.
    PtyProcess child(TALVORN_WALLET_BIN, {"--wallet", "w.wallet", "decryptwallet"}, _dir.path(), {});
    child.expect("Passphrase: ");
    child.type("half");
    // Byte 3 is Ctrl-C, which the terminal turns into SIGINT. No newline follows "half", so the
    // wallet is still waiting for its line when the signal comes.
    child.type("\x03");
    const test_support::ProcessResult end = child.wait();
    // SIGINT is 2, so the status is 130, the way shells report a process ended by that signal.
    EXPECT_EQ(end.status, 128 + SIGINT) << end.out;
    EXPECT_NE(child.local_flags() & ECHO, 0u) << "echo left off";
    EXPECT_EQ(Text(), sealed);
  }
  PtyProcess child(TALVORN_WALLET_BIN, {"--wallet", "w.wallet", "decryptwallet"}, _dir.path(), {});
  child.expect("Passphrase: ");
  child.type("typed secret\n");
  EXPECT_EQ(child.wait().status, 0);
  EXPECT_EQ(Text(), plain);
}

// Any signal that ends the process while echo is off (kill, a timer, a
// closed pipe, a user's own signals) first gives the terminal its echo back,
// then ends the process as it would have.
TEST_F(SealedWalletCommandTest, EverySignalThatEndsThePromptRestoresTheTerminal) {
  const std::string plain = Text();
  // By default each of these ends a process. SIGINT has its case in the test above, and SIGKILL
  // cannot be handled, so no program could restore the terminal after it. Each signal needs a new
  // child, since the one before is gone.
  for (int signo : {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    PtyProcess child(TALVORN_WALLET_BIN, {"--wallet", "w.wallet", "encryptwallet"}, _dir.path(), {});
    child.expect("New passphrase: ");
    // An ASSERT, because with echo still on here the check after the signal would pass without
    // showing that anything was restored.
    ASSERT_EQ(child.local_flags() & ECHO, 0u);
    child.type("half");
    // Goes to the process directly and not through a key on the terminal, as a kill from elsewhere
    // would.
    ASSERT_EQ(::kill(child.pid(), signo), 0);
    const test_support::ProcessResult end = child.wait();
    // For SIGTERM, which is 15, this is 143. An ordinary exit with status 1 after the cleanup
    // would not pass.
    EXPECT_EQ(end.status, 128 + signo) << end.out;
    EXPECT_NE(child.local_flags() & ECHO, 0u) << "echo left off";
  }
  EXPECT_EQ(Text(), plain);
}

// A new passphrase on the terminal: the prompt says it cannot be recovered;
// blanks alone are refused before the second prompt; a short one is warned
// about and taken once it is typed again.
TEST_F(SealedWalletCommandTest, ANewPassphraseIsNeverBlankAndAShortOneIsConfirmed) {
  const std::string plain = Text();
  // The empty text is a bare Enter; the other is made of spaces and a tab. They lead to different
  // messages below.
  for (const char* blank : {"", "   \t "}) {
    SCOPED_TRACE(std::string("[") + blank + "]");
    PtyProcess child(TALVORN_WALLET_BIN, {"--wallet", "w.wallet", "encryptwallet"}, _dir.path(), {});
    // expect returns what was shown up to the prompt, so the notice is found only if it comes
    // before the user has to choose.
    const std::string shown = child.expect("New passphrase: ");
    EXPECT_TRUE(contains(shown, "The passphrase cannot be recovered")) << shown;
    child.type(std::string(blank) + "\n");
    const test_support::ProcessResult end = child.wait();
    EXPECT_EQ(end.status, 1);
    EXPECT_FALSE(contains(end.out, "Repeat")) << end.out;
    // The first character of the empty text is its terminating zero, which selects the message for
    // an empty passphrase.
    EXPECT_TRUE(contains(end.out, *blank == 0 ? "error: the passphrase must not be empty"
                                              : "error: the passphrase must not be only whitespace"))
        << end.out;
    EXPECT_EQ(Text(), plain);
  }
  PtyProcess child(TALVORN_WALLET_BIN, {"--wallet", "w.wallet", "encryptwallet"}, _dir.path(), {});
  child.expect("New passphrase: ");
  child.type("short one\n");
  // "short one" has 9 characters, below the 12 the warning names. The warning has to stand before
  // the second prompt, while the user can still turn back.
  const std::string warned = child.expect("Repeat the new passphrase: ");
  EXPECT_TRUE(contains(warned, "shorter than 12 characters")) << warned;
  child.type("short one\n");
  EXPECT_EQ(child.wait().status, 0);
  // The file short does not exist yet, so this run fails and the wallet stays sealed for the next
  // one.
  ASSERT_EQ(Wallet({"--passphrase-file", "short", "decryptwallet"}).status, 1);
  write_file(_dir / "short", "short one\n");
  // A passphrase typed at the terminal and the same one read from a file must give the same key.
  EXPECT_EQ(Wallet({"--passphrase-file", "short", "decryptwallet"}).status, 0);
  EXPECT_EQ(Text(), plain);
}

// A blank new passphrase from a file is refused as well.
TEST_F(SealedWalletCommandTest, ABlankNewPassphraseFileIsRefused) {
  // Without its line end the first line is two spaces: not empty, so it gets the whitespace
  // message.
  write_file(_dir / "blank", "  \n");
  const std::string plain = Text();
  RunResult r = Wallet({"--passphrase-file", "blank", "encryptwallet"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: the passphrase must not be only whitespace\n");
  EXPECT_EQ(Text(), plain);
}

// The prompt comes while another command holds the wallet's lock; the wait
// that follows is announced once, and ends when the lock is free.
TEST_F(SealedWalletCommandTest, ThePromptComesBeforeTheLockAndTheWaitIsAnnounced) {
  // Takes the lock in the test process through the wallet's own code. The optional lets reset()
  // release it in the middle of the test.
  std::optional<WalletWriteLock> held = WalletStore(_wallet).lock_for_write(false);
  PtyProcess child(TALVORN_WALLET_BIN, {"--wallet", "w.wallet", "encryptwallet"}, _dir.path(), {});
  // The lock is held all this time, so a command that took it before asking would not get as far
  // as this prompt.
  child.expect("New passphrase: ");
  child.type("a long enough passphrase\n");
  child.expect("Repeat the new passphrase: ");
  child.type("a long enough passphrase\n");
  // The lock may be released only once this note is seen; earlier, the child could get it without
  // waiting and print no note.
  child.expect("note: another command holds the wallet's lock .w.wallet.lock; waiting up to 60 s for it");
  held.reset();
  const test_support::ProcessResult end = child.wait();
  EXPECT_EQ(end.status, 0) << end.out;
  // expect has already taken the first note, so one found here would be a second.
  EXPECT_FALSE(contains(end.out, "note:")) << "announced twice: " << end.out;
  EXPECT_TRUE(contains(Text(), "\nsealed_key="));
}

TEST_F(SealedWalletCommandTest, LibsodiumJsOpensWhatTheWalletSealsAndTheReverse) {
  const std::string plain = Text();
  ASSERT_EQ(Wallet({"--passphrase-file", "pw", "encryptwallet"}).status, 0);
  // The other implementation returns the private key in hex, compared with the key the wallet
  // started from, and an empty text when it cannot open the file.
  EXPECT_EQ(test_support::libsodium_js_open(_wallet, _dir / "pw"), pattern_private_key());
  EXPECT_EQ(test_support::libsodium_js_open(_wallet, _dir / "pw2"), "") << "opened with the wrong passphrase";

  // Sealed over there, with parameters of its own choosing, opened here.
  write_file(_dir / "plain.wallet", plain);
  // Replaces the wallet, until now sealed with pw, by one sealed with pw2. The numbers 3 and 65536
  // are not the ones encryptwallet writes, so the wallet can open this file only by following the
  // parameters stored in it.
  write_file(_wallet, test_support::libsodium_js_seal(_dir / "plain.wallet", _dir / "pw2", 3, 65536));
  RunResult shown = Wallet({"show"});
  EXPECT_EQ(shown.out, _view + " sealed=1\n");
  // pw opened the file that stood here before, and must not open its replacement.
  EXPECT_EQ(Wallet({"--passphrase-file", "pw", "decryptwallet"}).err,
            "error: wrong passphrase or damaged wallet file\n");
  RunResult opened = Wallet({"--passphrase-file", "pw2", "decryptwallet"});
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(Text(), plain);
}

TEST(SealedWalletDevnodeTest, CreateShowMineSendAndKeepTheNonce) {
  // Has to come first: the provider's path is made into a string below, which needs it to be
  // there.
  if (const char* why = test_support::missing_provider_or_node()) GTEST_SKIP() << why;
  TempDir dir;
  write_file(dir / "pw", "devnode passphrase\n");
  // Used for the node and the wallets alike. Clearing the token keeps one from the developer's own
  // environment out of the runs.
  const test_support::EnvChanges env{{"TALVORN_LIBOQS", std::string(test_support::OQS_PROVIDER)},
                                     {"TALVORN_RPC_TOKEN", std::nullopt}};
  test_support::DevnodeProcess node(test_support::DEVNODE_BIN, {"--reward", "50000", "--min-fee", "10"}, env);
  // Each call is a separate run of the binary, so what one command leaves for the next has to be
  // in the wallet file or on the node.
  const auto wallet = [&](const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), {"--wallet", name, "--rpc-port", std::to_string(node.port())});
    return test_support::run_process({TALVORN_WALLET_BIN, args, env, dir.path(), ""});
  };

  const test_support::ProcessResult created =
      wallet("s.wallet", {"--passphrase-file", "pw", "createwallet", "--encrypt"});
  ASSERT_EQ(created.status, 0) << created.err;
  // Only the first line is the wallet's view; the output of show must later equal it.
  const std::string view = created.out.substr(0, created.out.find('\n'));
  EXPECT_TRUE(view.ends_with(" next_nonce=1 pub_bytes=2592 priv_printed=0 sealed=1")) << view;
  EXPECT_EQ(wallet("s.wallet", {"show"}).out, view + "\n");
  ASSERT_EQ(wallet("p.wallet", {"createwallet"}).status, 0);
  const std::string to = parse_wallet(read_file(dir / "p.wallet")).address;
  // Mining needs no passphrase though the wallet is sealed. It comes before the send because the
  // reward pays for it.
  EXPECT_TRUE(wallet("s.wallet", {"mine"}).out.starts_with("mined height=1 "));

  const std::string before = read_file(dir / "s.wallet");
  const test_support::ProcessResult sent = wallet("s.wallet", {"--passphrase-file", "pw", "send", to, "1234"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_TRUE(sent.out.starts_with("accepted txid=")) << sent.out;
  std::string expected = before;
  // 14 is the length of the text replaced: 12 characters and the newlines around them, which the
  // new text puts back. The sealed lines stay in the expected text, so signing must not seal the
  // key again.
  expected.replace(expected.find("\nnext_nonce=1\n"), 14, "\nnext_nonce=2\nsign_hash_scheme=talvorn-tx-v1\n");
  EXPECT_EQ(read_file(dir / "s.wallet"), expected) << "only the nonce and the proved scheme change";
  // The transfer is accepted but not mined, so the 1234 is pending and the balance still 0.
  // Receiving does not move the recipient's own nonce.
  EXPECT_TRUE(wallet("p.wallet", {"balance"}).out.ends_with(" balance=0 pending=1234 next_nonce=1\n"));

  // The key that signed is in the file only sealed.
  write_file(dir / "copy.wallet", expected);
  // Opens a copy, which gives the test the real key to search for while s.wallet stays sealed.
  ASSERT_EQ(wallet("copy.wallet", {"--passphrase-file", "pw", "decryptwallet"}).status, 0);
  const std::string key(parse_wallet(read_file(dir / "copy.wallet")).private_key);
  // 9792 hex digits are 4896 bytes. Checked before the cuts below, which rely on that length.
  ASSERT_EQ(key.size(), 9792u);
  // Not from the start: an ML-DSA secret key begins with the seed that also
  // begins the public key.
  for (const std::string& copy : {key, upper(key)}) EXPECT_FALSE(contains(expected, copy.substr(4000, 64)));
  // The same 32 bytes as in the hex search above: digit 4000 is where byte 2000 starts, and 64
  // digits are 32 bytes.
  EXPECT_FALSE(contains(expected, raw_bytes(key).substr(2000, 32)));
}

}  // namespace
}  // namespace talvorn
