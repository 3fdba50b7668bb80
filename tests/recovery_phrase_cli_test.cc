// Recovery phrases through the real binary with the ML-DSA-87 provider:
// create with a phrase and restore elsewhere to the same wallet (plain and
// sealed), agree with @scure/bip39 and noble both ways, refuse every bad
// phrase and setting with nothing written, and keep the words off standard
// output, standard error and every file but the one named for them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/talvorn_wallet.h"
#include "common/cli.h"
#include "common/hex.h"
#include "storage/recovery_phrase.h"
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
using test_support::lines_of;
using test_support::list_dir;
using test_support::public_key_in;
using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;
using test_support::write_file;

// Runs the wallet binary in temporary directories and judges it by exit status, by what both
// standard streams hold and by the files it leaves. CreateWithPhrase makes a wallet and returns
// its phrase, which the tests feed to restorewallet, to the JavaScript side or to checkphrase,
// then compare addresses, public keys or whole wallet files. leaks() is run over outputs and
// stored files where the words must not appear. Terminal dialogues go through TerminalRun, which
// keeps a transcript while standard output and error go to files. One test calls the option parser
// directly; the others are skipped without a provider.
const std::string WALLET = "data/talvorn.wallet";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Splits at single spaces and does not tidy up: two spaces in a row give an empty word, which
// makes a count of 24 come out wrong. A trailing space adds nothing and empty text gives no words.
std::vector<std::string> words_of(const std::string& phrase) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < phrase.size()) {
    std::size_t end = phrase.find(' ', start);
    if (end == std::string::npos) end = phrase.size();
    words.push_back(phrase.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Whether text holds the phrase, its seed, or any two of its words in a row.
bool leaks(const std::string& text, const std::string& phrase) {
  // One word alone proves nothing, since the list is made of ordinary English that messages use as
  // well, so neighbours are looked for: 23 pairs for 24 words. Writing k + 1 on the left keeps an
  // empty list from wrapping the unsigned bound.
  const std::vector<std::string> words = words_of(phrase);
  for (std::size_t k = 0; k + 1 < words.size(); ++k) {
    if (contains(text, words[k] + " " + words[k + 1])) return true;
  }
  // The seed is enough to rebuild the keys without the words, so its hex form counts as a leak
  // too.
  const SecretBytes seed = seed_from_phrase(phrase);
  return contains(text, hex_encode({seed.data(), seed.size()}));
}

// --recovery-phrase is itself a prefix of --recovery-phrase-file: the exact
// name wins, and the older abbreviations keep their meaning.
TEST(RecoveryPhraseOptionsTest, AnExactNameWinsOverALongerOneItPrefixes) {
  const ParserDef parser = build_parser();
  const auto parse = [&](const std::vector<std::string>& argv) { return parse_command_line(parser, argv); };
  ParseResult r = parse({"createwallet", "--recovery-phrase"});
  ASSERT_EQ(r.kind, ParseResult::Kind::OK) << r.output;
  EXPECT_TRUE(r.args.flag("recovery_phrase"));
  EXPECT_EQ(r.args.text.count("recovery_phrase_file"), 0u);

  // One letter past the exact name leaves the file option as the single match. --f and --e must
  // still reach force and encrypt.
  r = parse({"createwallet", "--recovery-phrase-f", "p", "--f", "--e"});
  ASSERT_EQ(r.kind, ParseResult::Kind::OK) << r.output;
  EXPECT_FALSE(r.args.flag("recovery_phrase"));
  EXPECT_EQ(r.args.value("recovery_phrase_file"), "p");
  EXPECT_TRUE(r.args.flag("force"));
  EXPECT_TRUE(r.args.flag("encrypt"));

  // This is a prefix of both names and equal to neither, so nothing decides between them and the
  // parser has to refuse.
  r = parse({"createwallet", "--recovery", "p"});
  EXPECT_EQ(r.kind, ParseResult::Kind::USAGE_ERROR);
  EXPECT_NE(r.error.find("ambiguous option: --recovery"), std::string::npos) << r.error;

  r = parse({"restorewallet", "--rec", "p", "--f", "--e"});
  ASSERT_EQ(r.kind, ParseResult::Kind::OK) << r.output;
  EXPECT_EQ(r.args.value("recovery_phrase_file"), "p");
  EXPECT_TRUE(r.args.flag("force"));
  EXPECT_TRUE(r.args.flag("encrypt"));
}

// Gives a test three separate directories, so a restored wallet cannot borrow anything from the
// one that issued the phrase. The helpers work on whichever directory they are given.
class RecoveryPhraseCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also protects the code below, which builds a std::string from OQS_PROVIDER and
    // must not do so from null.
    if (test_support::OQS_PROVIDER == nullptr) GTEST_SKIP() << test_support::NO_OQS_PROVIDER;
  }

  // The wallet in dir, in a session of its own, so it has no terminal.
  RunResult Wallet(const TempDir& dir, const std::vector<std::string>& args,
                   const std::string& liboqs = test_support::OQS_PROVIDER) {
    return test_support::run_wallet_without_terminal(args, dir.path(), liboqs);
  }

  std::string PublicKey(const TempDir& dir) {
    const RunResult r = Wallet(dir, {"show", "--pub"});
    EXPECT_EQ(r.status, 0) << r.err;
    return public_key_in(r.out);
  }

  // A new wallet in dir whose phrase goes to dir/file; returns the phrase.
  std::string CreateWithPhrase(const TempDir& dir, const std::string& file, std::vector<std::string> extra = {},
                               std::vector<std::string> global = {}) {
    // Options such as --passphrase-file belong before the command and --force or --encrypt after
    // it, hence the two lists.
    std::vector<std::string> args = global;
    args.insert(args.end(), {"createwallet", "--recovery-phrase", "--recovery-phrase-file", file});
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = Wallet(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Nothing but, over an existing wallet, the note that says where it is kept.
    for (const std::string& line : lines_of(r.err)) EXPECT_EQ(line.rfind("note: the replaced wallet (address ", 0), 0u);
    EXPECT_EQ(lines_of(r.out).size(), 2u) << r.out;  // the public view, then wallet_file=
    const std::string text = read_file(dir / file);
    EXPECT_EQ(test_support::file_mode(dir / file), 0600u);
    EXPECT_EQ(text.back(), '\n');
    const std::string phrase = text.substr(0, text.size() - 1);
    EXPECT_EQ(words_of(phrase).size(), 24u);
    EXPECT_FALSE(leaks(r.out + r.err, phrase));
    return phrase;
  }

  TempDir _a, _b, _c;
};

TEST_F(RecoveryPhraseCommandTest, RestoresTheSameWalletPlainAndSealed) {
  const std::string phrase = CreateWithPhrase(_a, "words");
  // The yardstick for two byte-for-byte comparisons below. It has to be read now, because _a is
  // overwritten with another wallet later in this test.
  const std::string original = read_file(_a / WALLET);
  // The file named words lies beside data and not in it, so nothing found here may hold the
  // phrase.
  for (const std::string& name : list_dir(_a / "data")) {
    EXPECT_FALSE(leaks(read_file(_a / ("data/" + name)), phrase)) << name;
  }

  // Any whitespace, any case, in an owner-only file of another directory.
  std::string typed = phrase;
  typed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(typed[0])));
  // With the capital above, a gap of space, tab, space and the CRLF below, the text no longer
  // equals the phrase byte for byte; the same keys must still come out.
  typed.replace(typed.find(' '), 1, " \t ");
  write_file(_b / "phrase", typed + "\r\n");
  const RunResult restored = Wallet(_b, {"restorewallet", "--recovery-phrase-file", "phrase"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, Wallet(_a, {"show"}).out + "wallet_file=" + WALLET + "\n");
  EXPECT_EQ(read_file(_b / WALLET), original);  // the same keys, next_nonce 1

  // Sealed on the way in; opened again, it is the same wallet.
  write_file(_c / "phrase", phrase + "\n");
  write_file(_c / "pw", "restore passphrase\n");
  const RunResult sealed =
      Wallet(_c, {"--passphrase-file", "pw", "restorewallet", "--encrypt", "--recovery-phrase-file", "phrase"});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_TRUE(contains(sealed.out, " sealed=1\n")) << sealed.out;
  EXPECT_EQ(address_in(sealed.out), address_in(restored.out));
  EXPECT_FALSE(contains(read_file(_c / WALLET), "private_key="));
  // Decrypting takes the seal off in place, so the file can be held against the original byte for
  // byte.
  ASSERT_EQ(Wallet(_c, {"--passphrase-file", "pw", "decryptwallet"}).status, 0);
  EXPECT_EQ(read_file(_c / WALLET), original);

  // --force and --encrypt combine with a new phrase; it restores the new wallet.
  write_file(_a / "pw", "new passphrase\n");
  const std::string second = CreateWithPhrase(_a, "words2", {"--force", "--encrypt"}, {"--passphrase-file", "pw"});
  // show needs no passphrase for a sealed wallet: none is given and there is no terminal to ask
  // at.
  const std::string replaced = Wallet(_a, {"show"}).out;
  EXPECT_TRUE(contains(replaced, " sealed=1")) << replaced;
  EXPECT_NE(address_in(replaced), address_in(restored.out));
  write_file(_b / "phrase2", second + "\n");
  ASSERT_EQ(Wallet(_b, {"restorewallet", "--force", "--recovery-phrase-file", "phrase2"}).status, 0);
  EXPECT_EQ(address_in(Wallet(_b, {"show"}).out), address_in(replaced));
}

TEST_F(RecoveryPhraseCommandTest, WordsAgreeWithScureBip39AndNobleBothWays) {
  const std::string phrase = CreateWithPhrase(_a, "words");
  // Words from the wallet must give its key in JavaScript, and below, words made there must give
  // their key in the wallet.
  EXPECT_EQ(test_support::js_keys_from_words(phrase).public_key_hex, PublicKey(_a));

  const test_support::JsPhraseKeys js = test_support::new_js_phrase();
  write_file(_b / "phrase", js.words + "\n");
  const RunResult restored = Wallet(_b, {"restorewallet", "--recovery-phrase-file", "phrase"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(PublicKey(_b), js.public_key_hex);
}

TEST_F(RecoveryPhraseCommandTest, RefusalsWriteNothing) {
  const std::string phrase = CreateWithPhrase(_a, "words");
  const std::vector<std::string> words = words_of(phrase);
  const auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& word : list) out += (out.empty() ? "" : " ") + word;
    return out;
  };
  // A fixed phrase for the checksum cases: a random one could, once in 256
  // runs, still check out after the change.
  const std::vector<std::string> fixed = words_of(
      "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
      "maple dilemma loan word shrug inflict delay length");
  // Both words are in the list and the count stays 24, so the checksum alone can notice the swap.
  std::vector<std::string> swapped = fixed;
  std::swap(swapped[0], swapped[1]);
  std::vector<std::string> unknown = words;
  unknown[6] = "qwertz";
  std::vector<std::string> changed = fixed;
  // With 24 words BIP-39 packs 256 bits of entropy and 8 of checksum into 264 bits, 11 to a word,
  // so the last word carries 3 of the former and the whole checksum.
  changed[23] = "lens";
  std::vector<std::string> short_list(words.begin(), words.end() - 1);
  const std::string checksum =
      "error: the recovery phrase's checksum does not match: a word is wrong or out of order\n";
  // A library without the two random-source entry points that seeded key generation relies on. The
  // full message is expected, with both names, before a phrase or wallet file is written.
  const std::string fake = test_support::fake_oqs_library();
  const std::string lacks = "error: liboqs library " + fake +
                            " lacks OQS_randombytes_custom_algorithm or OQS_randombytes_switch_algorithm, which key "
                            "generation from a recovery phrase needs\n";
  const std::string restore_from = "restorewallet --recovery-phrase-file phrase";
  // A row spells out only what differs from the usual case; the last three members default to the
  // real provider, no wallet in place and an owner-only phrase file.
  const struct {
    std::string name;
    std::string phrase;  // written to "phrase" with mode 0600, unless empty
    std::string args;
    std::string error;  // a prefix of standard error
    std::string liboqs = test_support::OQS_PROVIDER;
    bool wallet_exists = false;
    unsigned mode = 0600;
  } cases[] = {
      {"23 words", join(short_list), restore_from, "error: the recovery phrase has 23 words, not 24\n"},
      {"25 words", phrase + " zoo", restore_from, "error: the recovery phrase has 25 words, not 24\n"},
      {"unknown word", join(unknown), restore_from,
       "error: word 7 of the recovery phrase is not in the word list (closest: "},
      {"wrong checksum", join(changed), restore_from, checksum},
      {"swapped pair", join(swapped), restore_from, checksum},
      {"phrase file others may read", phrase, restore_from,
       "error: refusing recovery phrase file phrase: group or others may read it (mode 0644)\n",
       test_support::OQS_PROVIDER, false, 0644},
      {"restore without a terminal or file", "", "restorewallet",
       "error: a recovery phrase is needed and there is no terminal to ask for it (use --recovery-phrase-file)\n"},
      {"create without a terminal or file", "", "createwallet --recovery-phrase",
       "error: the recovery phrase is shown only on a terminal and there is none; name a new file for it with "
       "--recovery-phrase-file\n"},
      {"create into an existing file", "already here", "createwallet --recovery-phrase-file phrase",
       "error: refusing recovery phrase file phrase: File exists\n"},
      {"create with a library without the seed entry points", "", "createwallet --recovery-phrase-file new", lacks,
       fake},
      {"restore with a library without the seed entry points", phrase, restore_from, lacks, fake},
      {"create over an existing wallet", "", "createwallet --recovery-phrase-file new",
       "error: wallet already exists: " + WALLET + " (pass --force to overwrite)\n", test_support::OQS_PROVIDER, true},
      {"restore over an existing wallet", phrase, restore_from,
       "error: wallet already exists: " + WALLET + " (pass --force to overwrite)\n", test_support::OQS_PROVIDER, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    if (!c.phrase.empty()) write_file(dir / "phrase", c.phrase + "\n", c.mode);
    // Not even a readable wallet: the refusal must rest on the file being there, and its bytes
    // must survive.
    const std::string existing = "not a wallet, but it exists\n";
    if (c.wallet_exists) {
      ::mkdir((dir / "data").c_str(), 0700);
      write_file(dir / WALLET, existing);
    }
    std::vector<std::string> args;
    // Spaces become line ends and the lines become arguments, so "restorewallet
    // --recovery-phrase-file phrase" gives three. An argument in the table therefore cannot
    // contain a space.
    for (const std::string& arg : lines_of(std::regex_replace(c.args, std::regex(" "), "\n"))) args.push_back(arg);
    const RunResult r = Wallet(dir, args, c.liboqs);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Compared as a prefix, because some messages go on with words that depend on the phrase, such
    // as the closest matches.
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error);
    EXPECT_FALSE(leaks(r.err, phrase));
    if (c.wallet_exists) {
      EXPECT_EQ(read_file(dir / WALLET), existing);
    } else {
      EXPECT_NE(::access((dir / WALLET).c_str(), F_OK), 0) << "a wallet file was written";
    }
    // Tested in all rows, though it matters where new is the phrase file: a command that fails
    // must not leave words behind for a wallet it did not make.
    EXPECT_NE(::access((dir / "new").c_str(), F_OK), 0) << "the phrase file was left";
  }
}

// Cursor home, erase the screen, erase the scrollback. Without the last, the words could still be
// reached by scrolling up.
const std::string CLEAR_SCREEN = "\x1b[H\x1b[2J\x1b[3J";
// A phrase whose checksum does not match: two words of a valid one swapped.
const std::string SWAPPED =
    "diagram hamster private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis maple "
    "dilemma loan word shrug inflict delay length";

// The numbered words that text shows ("  7. word"), in order.
std::vector<std::string> numbered_in(const std::string& text) {
  std::vector<std::string> words;
  // Takes the word after a number, point and space: "  7. word" gives word. The number itself is
  // not kept and a list shown twice is returned twice, so callers pass the stretch of text that
  // holds one showing.
  const std::regex cell("([0-9]+)\\. ([a-z]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), cell); it != std::sregex_iterator(); ++it) {
    words.push_back((*it)[2]);
  }
  return words;
}

// The range is half open and counts from 0: from 12 to 24 gives what the prompts call words 13 to
// 24. to must not pass the end, as the index is not checked.
std::string join(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t k = from; k < to; ++k) out += (out.empty() ? "" : " ") + words[k];
  return out;
}

// The wallet on a pseudo-terminal, as a person at it sees it, with its
// standard output and error going to the files out and err.
struct TerminalRun {
  TerminalRun(const TempDir& dir, const std::vector<std::string>& args)
      : child("/bin/sh", with_redirect(args), dir.path(),
              {{"TALVORN_LIBOQS", test_support::OQS_PROVIDER}, {"TALVORN_RPC_TOKEN", std::nullopt}}) {}

  static std::vector<std::string> with_redirect(const std::vector<std::string>& args) {
    // The shell takes the wallet as $0 and the rest as $@, so the arguments are not parsed again.
    // exec puts the wallet in the shell's place, and the exit status seen is its own. With both
    // streams redirected, text on the terminal was written to the terminal itself.
    std::vector<std::string> full{"-c", "exec \"$0\" \"$@\" >out 2>err", TALVORN_WALLET_BIN};
    full.insert(full.end(), args.begin(), args.end());
    return full;
  }

  std::string expect(const std::string& text) {
    // The piece read is returned with whatever came before text, and is also kept for the leak
    // checks at the end.
    const std::string part = child.expect(text);
    shown += part;
    return part;
  }
  void type(const std::string& keys) {
    // Looks at the terminal's mode before the keys go in. Call expect() for the prompt first;
    // otherwise the mode may be read before the wallet has switched echo off.
    EXPECT_EQ(child.local_flags() & ECHO, 0u) << "typed with echo on";
    child.type(keys);
  }
  // The position that the next question of the check asks for.
  std::size_t question() {
    // Reading up to "Word " first leaves the number at the front of the next piece: "7 of 24: "
    // gives 7, as stoul stops at the first character that is not a digit.
    expect("Word ");
    return std::stoul(expect(" of 24: "));
  }
  // After the words, at the prompt that asks whether they are written down.
  void written_down() {
    type("\n");
    // Waiting for the clearing matters: a line sent before it would be dropped and not taken as
    // the answer.
    expect(CLEAR_SCREEN);
  }
  void answer(const std::vector<std::string>& words, bool right) {
    const std::size_t position = question();
    type((right ? words.at(position - 1) : std::string("wrong")) + "\n");
  }

  test_support::PtyProcess child;
  std::string shown;
};

// On a terminal the words are shown there and nowhere else: the written
// copy is checked before the wallet is saved, and the words are typed back,
// a line at a time if need be, with echo off.
TEST_F(RecoveryPhraseCommandTest, TheTerminalShowsTheWordsAndTakesThemBack) {
  // Used by the restore cases. A create case makes a phrase of its own and reads it off the
  // screen.
  const std::string phrase = CreateWithPhrase(_a, "words");
  const std::vector<std::string> typed = words_of(phrase);
  const std::string first = join(typed, 0, 12) + "\n";
  const std::string second = join(typed, 12, 24) + "\n";
  using Dialogue = std::function<void(TerminalRun&, const std::vector<std::string>&)>;
  const struct {
    std::string name;
    bool create;  // createwallet --recovery-phrase, else restorewallet
    Dialogue dialogue;
    std::string error = "";  // a prefix of standard error; none on success
  } cases[] = {
      {"quiz passed", true,
       [](TerminalRun& run, const std::vector<std::string>& words) {
         run.written_down();
         for (int k = 0; k < 3; ++k) run.answer(words, true);
         run.expect("Your copy is right");
       }},
      {"quiz failed then passed", true,
       [](TerminalRun& run, const std::vector<std::string>& words) {
         run.written_down();
         // Kept for the comparison below: after a wrong answer the same word must be asked again,
         // so that a gap in the copy cannot be passed over.
         const std::size_t position = run.question();
         run.type("Wrong\n");
         run.expect("That is not word " + std::to_string(position));
         EXPECT_EQ(numbered_in(run.expect("Press Enter when your copy is right")), words);
         run.type("\n");
         run.expect(CLEAR_SCREEN);
         EXPECT_EQ(run.question(), position);
         run.type(words.at(position - 1) + "\n");
         for (int k = 0; k < 2; ++k) run.answer(words, true);
         run.expect("Your copy is right");
       }},
      {"an answer typed ahead of its prompt is dropped, unseen", true,
       [](TerminalRun& run, const std::vector<std::string>& words) {
         // One line at a time is read: the second waits while the screen is
         // cleared, and must not be taken for the answer to come.
         run.type("\nahead\n");
         run.expect(CLEAR_SCREEN);
         EXPECT_EQ(run.child.local_flags() & ECHO, 0u) << "echo on between the prompts of the check";
         for (int k = 0; k < 3; ++k) run.answer(words, true);
         run.expect("Your copy is right");
         // If the waiting line had been read as an answer, the wallet would have called it wrong;
         // if echoed, it would be on the screen.
         EXPECT_FALSE(contains(run.shown, "That is not word")) << run.shown;
         EXPECT_FALSE(contains(run.shown, "ahead")) << run.shown;
       }},
      {"quiz failed three times", true,
       [](TerminalRun& run, const std::vector<std::string>& words) {
         run.written_down();
         for (int k = 0; k < 3; ++k) {
           // written_down() has cleared the screen for the first round. After a wrong answer the
           // words are shown again and Enter is needed; after the third the wallet gives up.
           if (k > 0) {
             run.expect("Press Enter when your copy is right");
             run.type("\n");
             run.expect(CLEAR_SCREEN);
           }
           run.answer(words, false);
         }
       },
       "error: word "},
      {"all 24 on one line", false,
       [&](TerminalRun& run, const std::vector<std::string>&) {
         run.type(phrase + "\n");
         run.expect("24 of 24 words");
       }},
      {"Enter after 12 words then 12 more", false,
       [&](TerminalRun& run, const std::vector<std::string>&) {
         run.type(first);
         run.expect("12 of 24 words");
         run.expect("Words 13 to 24: ");
         run.type(second);
         run.expect("24 of 24 words");
       }},
      {"an unknown word on the second line", false,
       [&](TerminalRun& run, const std::vector<std::string>&) {
         run.type(first);
         run.expect("Words 13 to 24: ");
         std::vector<std::string> wrong = typed;
         // Index 18 is word 19, on the second line. The report must name its place in the whole
         // phrase, not 7 within the line.
         wrong[18] = "qwertz";
         run.type(join(wrong, 12, 24) + "\n");
         run.expect("word 19 is not in the word list (closest: ");
         run.expect("): type that line again");
         run.expect("Words 13 to 24: ");
         run.type(second);
         run.expect("24 of 24 words");
       }},
      {"a checksum mismatch starts over", false,
       [&](TerminalRun& run, const std::vector<std::string>&) {
         // These words are in the list, so the fault shows only with all 24 read. No line can be
         // blamed and the entry begins again at word 1.
         run.type(SWAPPED + "\n");
         run.expect("checksum does not match");
         run.expect("Recovery phrase (24 words");
         run.type(first);
         run.expect("Words 13 to 24: ");
         run.type(second);
       }},
      {"the input ends after 12 words", false,
       [&](TerminalRun& run, const std::vector<std::string>&) {
         run.type(first);
         run.expect("Words 13 to 24: ");
         // Ctrl-D at the start of a line ends the terminal's input. The 12 words already taken
         // must be refused and no more waited for.
         run.type("\x04");
       },
       "error: the recovery phrase has 12 words, not 24\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    std::vector<std::string> words = typed;
    TerminalRun run(dir, c.create ? std::vector<std::string>{"createwallet", "--recovery-phrase"}
                                  : std::vector<std::string>{"restorewallet"});
    if (c.create) {
      run.expect("They are shown only now.");
      words = numbered_in(run.expect("Press Enter once all 24 words are written down"));
      ASSERT_EQ(words.size(), 24u) << run.shown;
      EXPECT_TRUE(contains(run.shown, "write these 24 words down")) << run.shown;
      EXPECT_TRUE(contains(run.shown, "Anyone who has them can spend")) << run.shown;
    } else {
      run.expect("Recovery phrase (24 words");
    }
    c.dialogue(run, words);
    const test_support::ProcessResult end = run.child.wait();
    // end.out is what came after the last expect(); leaving it out would exempt it from the leak
    // checks.
    run.shown += end.out;
    const std::string err = read_file(dir / "err");
    EXPECT_EQ(err.substr(0, c.error.size()), c.error);
    EXPECT_EQ(end.status, c.error.empty() ? 0 : 1) << run.shown << err;
    if (c.error.empty()) {
      EXPECT_EQ(read_file(dir / "out"), Wallet(dir, {"show"}).out + "wallet_file=" + WALLET + "\n");
      if (!c.create) {
        EXPECT_EQ(read_file(dir / WALLET), read_file(_a / WALLET));
      }
    } else {
      EXPECT_EQ(read_file(dir / "out"), "");
      EXPECT_NE(::access((dir / WALLET).c_str(), F_OK), 0) << "a wallet file was written";
    }
    // Once cleared, the words stay off the screen; typed, they were not echoed.
    if (c.create) {
      // Counts from the last clearing on, since the words may be shown more than once before it.
      EXPECT_EQ(numbered_in(run.shown.substr(run.shown.rfind(CLEAR_SCREEN))).size(), 0u);
    }
    // The numbered list does not trip this, because a number stands between neighbouring words
    // there. An echoed line would, as its words are one space apart.
    EXPECT_FALSE(leaks(run.shown, join(words, 0, 24))) << run.shown;
    const std::string phrase_shown = join(words, 0, 24);
    for (const std::string& name : {std::string("out"), std::string("err")}) {
      EXPECT_FALSE(leaks(read_file(dir / name), phrase_shown)) << name;
    }
    // A refused run may not have made the directory, and there is nothing to list then.
    if (::access((dir / "data").c_str(), F_OK) == 0) {
      for (const std::string& name : list_dir(dir / "data")) {
        EXPECT_FALSE(leaks(read_file(dir / ("data/" + name)), phrase_shown)) << name;
      }
    }
  }
}

// checkphrase compares public data only: no passphrase for a sealed wallet
// (there is neither terminal nor file to give one), none needed for a
// watch-only copy, and nothing written either way.
TEST_F(RecoveryPhraseCommandTest, CheckphraseSaysWhetherThePhraseGivesThisWallet) {
  const std::string phrase = CreateWithPhrase(_a, "words");
  const std::string address = address_in(Wallet(_a, {"show"}).out);
  ASSERT_EQ(Wallet(_a, {"exportwatchonly", "watch.wallet"}).status, 0);
  write_file(_b / "phrase", phrase + "\n");
  write_file(_b / "pw", "a passphrase\n");
  ASSERT_EQ(
      Wallet(_b, {"--passphrase-file", "pw", "restorewallet", "--encrypt", "--recovery-phrase-file", "phrase"}).status,
      0);
  // Another wallet's phrase, whose checksum is sound.
  const std::string other =
      "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis maple "
      "dilemma loan word shrug inflict delay length";
  write_file(_a / "other", other + "\n");
  const struct {
    std::string name;
    const TempDir* dir;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a prefix of standard error
  } cases[] = {
      {"plain",
       &_a,
       {"checkphrase", "--recovery-phrase-file", "words"},
       0,
       "recovery_phrase=matches address=" + address + "\n",
       ""},
      {"sealed",
       &_b,
       {"checkphrase", "--recovery-phrase-file", "phrase"},
       0,
       "recovery_phrase=matches address=" + address + "\n",
       ""},
      {"watch-only",
       &_a,
       {"--wallet", "watch.wallet", "checkphrase", "--recovery-phrase-file", "words"},
       0,
       "recovery_phrase=matches address=" + address + "\n",
       ""},
      {"another wallet's phrase",
       &_a,
       {"checkphrase", "--recovery-phrase-file", "other"},
       1,
       "",
       "error: the recovery phrase does not match this wallet: it gives address "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Names and contents together, so a new, missing or changed file shows. data is left out of
    // the first loop because it is a directory, and is listed by the second.
    const auto snapshot = [&] {
      std::string all;
      for (const std::string& name : list_dir(c.dir->path())) {
        if (name != "data") all += name + "\n" + read_file(*c.dir / name);
      }
      for (const std::string& name : list_dir(*c.dir / "data"))
        all += name + "\n" + read_file(*c.dir / ("data/" + name));
      return all;
    };
    const std::string before = snapshot();
    const RunResult r = Wallet(*c.dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    // The message must also name this wallet's own address and say that accounts 1 to 99 of the
    // phrase were tried, which the prefix compared above does not reach.
    if (c.status != 0) {
      EXPECT_TRUE(r.err.find(", not " + address + ", and none of its accounts 1 to 99 is this wallet\n") !=
                  std::string::npos)
          << r.err;
    }
    EXPECT_FALSE(leaks(r.out + r.err, phrase));
    EXPECT_EQ(snapshot(), before);
  }
}

}  // namespace
}  // namespace talvorn
