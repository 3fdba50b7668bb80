// The address book through the real binary: names added, listed and
// removed, "@NAME" wherever an address is taken (resolved before the token
// file or the node is touched), a name bound twice, the file's rules, a
// BIP-329 round trip read by jq, and an import refused whole. Then the
// question before a payee that is neither named nor paid, on a terminal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "storage/checksummed_address.h"
#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/pattern_wallet_cli.h"
#include "support/pty_process.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

using ::testing::HasSubstr;

const ChecksummedVector& alice() { return checksummed_vectors().at(0); }
const ChecksummedVector& bob() { return checksummed_vectors().at(1); }

ProcessResult run_tool(const std::vector<std::string>& args, const std::string& input) {
  return run_process({"/usr/bin/env", args, {}, "", input});
}

std::string label_line(const std::string& name, const ChecksummedVector& who) {
  return "label=" + name + " checksummed=" + who.checksummed + " address=" + who.hex;
}

// The pattern wallet at data/talvorn.wallet; its book is beside it.
class AddressBookCli : public test_support::PatternWalletCli {
 protected:
  RunResult ok(const std::vector<std::string>& argv) {
    RunResult r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  std::string book() const { return _dir / BOOK; }
  // As the wallet names it: the path given, with the book's suffix.
  static constexpr const char* BOOK = "data/talvorn.wallet.labels";
  std::string tx_build_line(const std::string& to) const {
    return "tx_build " + std::string(PATTERN_ADDRESS) + " " + pattern_public_key() + " " + to + " 1200 5 1\n";
  }
};

TEST_F(AddressBookCli, NamesAreAddedListedAndRemoved) {
  EXPECT_EQ(ok({"labels"}).out, "");
  EXPECT_EQ(ok({"label", alice().hex, "alice"}).out, label_line("alice", alice()) + "\n");
  EXPECT_EQ(ok({"label", bob().checksummed, "Bob_2.x"}).out, label_line("Bob_2.x", bob()) + "\n");
  // The same binding again changes nothing.
  ok({"label", "@alice", "alice"});
  EXPECT_EQ(ok({"labels"}).out, label_line("Bob_2.x", bob()) + "\n" + label_line("alice", alice()) + "\n");
  EXPECT_EQ(file_mode(book()), 0600u);
  EXPECT_EQ(read_file(book()), "addr Bob_2.x " + bob().hex + "\naddr alice " + alice().hex + "\n");

  EXPECT_EQ(ok({"label", "--remove", "alice"}).out, "removed=1 " + label_line("alice", alice()) + "\n");
  EXPECT_EQ(ok({"labels"}).out, label_line("Bob_2.x", bob()) + "\n");
  const RunResult gone = run({"label", "--remove", "alice"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "error: unknown label @alice: nothing was removed\n");
  EXPECT_EQ(_node.connections(), 0u);
}

TEST_F(AddressBookCli, WhatTheBookRefuses) {
  ok({"label", alice().hex, "alice"});
  const std::string before = read_file(book());
  const std::string rule = "1 to 32 characters of A-Z, a-z, 0-9, '.', '_' and '-', not starting with '-'";
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"label", bob().hex, "alice"},
       1,
       "error: @alice is bound to " + alice().checksummed + " already (label --remove alice first)\n"},
      {{"label", alice().hex, "other"},
       1,
       "error: this address is labelled @alice already (label --remove alice first)\n"},
      {{"label", bob().hex, "two words"}, 1, "error: invalid label name 'two words': " + rule + "\n"},
      {{"label", bob().hex, "a/b"}, 1, "error: invalid label name 'a/b': " + rule + "\n"},
      {{"label", bob().hex, std::string(33, 'n')},
       1,
       "error: invalid label name '" + std::string(33, 'n') + "': " + rule + "\n"},
      {{"label", bob().hex, "--", "-dash"}, 1, "error: invalid label name '-dash': " + rule + "\n"},
      {{"label", "@nobody", "x"},
       1,
       "error: unknown label @nobody: the address book " + std::string(BOOK) +
           " has no such name (labels lists the names)\n"},
      {{"label", "1234", "x"},
       1,
       "error: label needs an address: 128 lower-case hex digits, its checksummed tvn1... form or @NAME\n"},
      {{"label", "--remove", "alice", "x"}, 2, "error: argument --remove: takes the name alone"},
      {{"label", bob().hex}, 2, "error: the following arguments are required: name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const RunResult r = run(c.argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.err));
  }
  EXPECT_EQ(read_file(book()), before);

  // The journal's rules: never through a link, never a file others may write.
  std::filesystem::rename(book(), _dir / "elsewhere");
  std::filesystem::create_symlink(_dir / "elsewhere", book());
  const RunResult linked = run({"labels"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.err, "error: refusing address book " + std::string(BOOK) + ": it is a symbolic link\n");
  EXPECT_EQ(run({"label", bob().hex, "bob"}).status, 1);
  EXPECT_EQ(read_file(_dir / "elsewhere"), before);
  std::filesystem::remove(book());
  write_file(book(), before, 0620);
  const RunResult shared = run({"label", bob().hex, "bob"});
  EXPECT_EQ(shared.status, 1);
  EXPECT_THAT(shared.err, HasSubstr("refusing address book " + std::string(BOOK) + ": group or others may write it"));
  EXPECT_EQ(read_file(book()), before);
}

// Each command that takes an address takes @NAME, and the node sees the
// hex; an unknown name ends the run before the token file (missing here)
// is read or the node is asked.
TEST_F(AddressBookCli, AtNameStandsForTheAddressWhereverOneIsTaken) {
  ok({"label", bob().checksummed, "bob"});
  _node.reply("error: no funds\n");
  const RunResult sent = run({"send", "@bob", "1200", "--fee", "5"});
  EXPECT_EQ(sent.err, "error: error: no funds\n");
  EXPECT_EQ(_node.received(0), tx_build_line(bob().hex));

  _node.reply("ok sign_hash=5eed\n");
  const RunResult prepared = ok({"preparetx", "@bob", "1200", "--fee", "5", "--out", "tx"});
  EXPECT_EQ(wallet_field(read_file(_dir / "tx"), "to"), bob().hex);
  EXPECT_EQ(_node.received(1), tx_build_line(bob().hex));

  for (const std::vector<std::string>& argv : {std::vector<std::string>{"send", "@bobby", "1200"},
                                               {"preparetx", "@bobby", "1200", "--out", "tx2"},
                                               {"send", "@", "1200"}}) {
    SCOPED_TRACE(argv[1] + " " + argv[0]);
    std::vector<std::string> full = {"--token-file", "missing.token"};
    full.insert(full.end(), argv.begin(), argv.end());
    const RunResult r = run(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err,
                HasSubstr("error: unknown label " + argv[1] + ": the address book " + BOOK + " has no such name"));
  }
  EXPECT_EQ(_node.connections(), 2u);
  EXPECT_FALSE(std::filesystem::exists(_dir / "tx2"));
}

// signtx shows the name beside both forms of the recipient.
TEST_F(AddressBookCli, SigntxShowsTheLabel) {
  ok({"label", bob().hex, "bob"});
  _node.reply("ok sign_hash=5eed\n");
  ok({"preparetx", "@bob", "1200", "--fee", "5", "--out", "tx"});
  const RunResult r = run({"--liboqs", fake_oqs_library(), "signtx", "tx", "--yes", "--blind-sign"});
  EXPECT_THAT(r.err, HasSubstr("about to sign: to=" + bob().hex +
                               " amount=1200 fee=5 nonce=1 sign_hash=5eed "
                               "to_checksummed=" +
                               bob().checksummed + " to_label=@bob\n"));
}

// Exported, each line read by jq; imported into another wallet's book, the
// same book; a foreign export's pubkey, tx and other records.
TEST_F(AddressBookCli, Bip329RoundTrip) {
  ok({"label", alice().hex, "alice"});
  ok({"label", bob().hex, "bob"});
  EXPECT_EQ(ok({"exportlabels", "out.jsonl"}).out, "records=2\nlabel_file=out.jsonl\n");
  const std::string exported = read_file(_dir / "out.jsonl");
  EXPECT_EQ(file_mode(_dir / "out.jsonl"), 0600u);
  const ProcessResult rows = run_tool({"jq", "-r", "[.type, .ref, .label, (keys | length)] | @tsv"}, exported);
  ASSERT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(lines_of(rows.out), (std::vector<std::string>{"addr\t" + alice().checksummed + "\talice\t3",
                                                          "addr\t" + bob().checksummed + "\tbob\t3"}));
  const RunResult again = run({"exportlabels", "out.jsonl"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: label file already exists: out.jsonl (pass --force to replace it)\n");

  ok({"--wallet", "other.wallet", "importlabels", "out.jsonl"});
  EXPECT_EQ(ok({"--wallet", "other.wallet", "labels"}).out, ok({"labels"}).out);

  // Another wallet's export: a public key names the address it commits to,
  // a transaction's label is kept and exported back, the rest is left out.
  // The tx and output records are those of BIP-329's test vectors (its
  // "Test Vectors" section), with another label for the tx.
  const std::string txid = "f91d0a8a78462bc59398f2c5d7a84fcff491c26ba54c4833478b202796c8aafd";
  write_file(_dir / "foreign.jsonl",
             "{\"type\": \"tx\", \"ref\": \"" + txid +
                 "\", \"label\": \"Rent \\u00e9t\\u00e9\", \"origin\": \"wpkh([d34db33f/84'/0'/0'])\"}\n"
                 "{\"type\": \"pubkey\", \"ref\": \"" +
                 pattern_public_key() +
                 "\", \"label\": \"me\"}\n"
                 "\n"
                 "{\"type\": \"output\", \"ref\": \"" +
                 txid +
                 ":1\", \"label\": \"Output\", \"spendable\": false}\n"
                 "{\"type\": \"addr\", \"ref\": \"" +
                 alice().checksummed + "\"}\n{\"type\": \"addr\", \"ref\": \"" + alice().checksummed +
                 "\", \"label\": \"alice\"}\n");
  EXPECT_EQ(ok({"importlabels", "foreign.jsonl"}).out,
            "added=2 unchanged=1 skipped=2\naddress_book=" + std::string(BOOK) + "\n");
  EXPECT_THAT(ok({"labels"}).out, HasSubstr("label=me checksummed=" + checksummed_address(PATTERN_ADDRESS)));
  ok({"exportlabels", "--force", "out.jsonl"});
  const ProcessResult back = run_tool({"jq", "-r", "[.type, .label] | @tsv"}, read_file(_dir / "out.jsonl"));
  EXPECT_EQ(lines_of(back.out),
            (std::vector<std::string>{"addr\talice", "addr\tbob", "addr\tme", "tx\tRent \xc3\xa9t\xc3\xa9"}));
}

// A file with one line the book cannot take is refused whole: its number
// is said, and the book stays byte for byte.
TEST_F(AddressBookCli, ARefusedImportWritesNothing) {
  ok({"label", alice().hex, "alice"});
  const std::string before = read_file(book());
  const std::string good = "{\"type\":\"addr\",\"ref\":\"" + bob().checksummed + "\",\"label\":\"bob\"}\n";
  std::string typo = bob().checksummed;
  typo[40] = typo[40] == 'q' ? 'p' : 'q';
  struct Case {
    std::string third;
    std::string err;
  };
  const Case cases[] = {
      {"{\"type\":\"addr\",\"ref\":\"" + bob().checksummed + "\",\"label\":\"alice\"}",
       "line 3: @alice is bound to " + alice().checksummed + " already, not to this address"},
      {"{\"type\":\"addr\",\"ref\":\"" + alice().hex + "\",\"label\":\"al\"}",
       "line 3: this address is labelled @alice already"},
      {"{\"type\":\"addr\",\"ref\":\"" + bob().checksummed + "\",\"label\":\"robert\"}",
       "line 3: this address is labelled @bob already"},
      {"{\"type\":\"addr\",\"ref\":\"" + typo + "\",\"label\":\"carol\"}", "line 3: address " + typo + ": checksum"},
      {"{\"type\":\"addr\",\"ref\":\"x\",\"label\":\"Savings account\"}", "line 3: address x"},
      {"{\"type\":\"addr\",\"ref\":\"" + checksummed_vectors().at(2).checksummed + "\",\"label\":\"My savings\"}",
       "line 3: label 'My savings' is not a name"},
      {"{\"type\":\"addr\",\"label\":\"carol\"}", "line 3: a record needs \"type\" and \"ref\""},
      {"{\"type\":\"tx\",\"ref\":\"abc\",\"label\":7}", "line 3: \"label\" is not a string"},
      {"{\"type\":\"tx\",\"ref\":\"xyz\",\"label\":\"rent\"}", "line 3: ref is not a txid"},
      {"{\"type\":\"pubkey\",\"ref\":\"0283409659\",\"label\":\"pk\"}", "line 3: ref is not an ML-DSA-87 public key"},
      {"[1, 2]", "line 3: not a JSON object"},
      {"{\"type\":\"addr\",", "line 3: not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.third);
    write_file(_dir / "in.jsonl", good + "\n" + c.third + "\n" + good);
    const RunResult r = run({"importlabels", "in.jsonl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("error: in.jsonl: " + c.err));
    EXPECT_THAT(r.err, HasSubstr("nothing was imported\n"));
    EXPECT_EQ(read_file(book()), before);
  }
}

// The wallet on a terminal of its own (standard input and error the
// terminal too), against the scripted node.
PtyProcess on_terminal(const TempDir& dir, int port, const std::vector<std::string>& args) {
  std::vector<std::string> full{"--rpc-port", std::to_string(port)};
  full.insert(full.end(), args.begin(), args.end());
  return PtyProcess(
      TALVORN_WALLET_BIN, full, dir.path(),
      {{"TALVORN_RPC_TOKEN", std::nullopt}, {"TALVORN_LIBOQS", std::nullopt}, {"TALVORN_NODE_USER", std::nullopt}});
}

// A payee neither named nor paid is shown and asked about; "n" sends
// nothing, not even tx_build.
TEST_F(AddressBookCli, ANewPayeeIsAskedAboutOnATerminal) {
  for (const std::string command : {"send", "preparetx"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> argv = {command, bob().hex, "1200", "--fee", "5"};
    if (command == "preparetx") argv.insert(argv.end(), {"--out", "tx"});
    PtyProcess child = on_terminal(_dir, _node.port(), argv);
    const std::string shown = child.expect("[y/N] ");
    EXPECT_THAT(shown, HasSubstr("new payee: to=" + bob().checksummed + " amount=1200 fee=5"));
    child.type("n\n");
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr(std::string("error: payment declined: nothing was ") +
                                 (command == "send" ? "sent" : "prepared")));
  }
  EXPECT_EQ(_node.connections(), 0u);
  EXPECT_FALSE(std::filesystem::exists(_dir / "tx"));

  // "y" goes on to the node.
  _node.reply("error: no funds\n");
  PtyProcess yes = on_terminal(_dir, _node.port(), {"send", bob().hex, "1200", "--fee", "5"});
  yes.expect("[y/N] ");
  yes.type("y\n");
  EXPECT_THAT(yes.wait().out, HasSubstr("error: error: no funds"));
  EXPECT_EQ(_node.received(0), tx_build_line(bob().hex));
}

// Named, paid before (per the journal), --yes, or no terminal: no question.
TEST_F(AddressBookCli, NoQuestionForAKnownPayeeOrWithoutATerminal) {
  const std::string carol(128, 'd');
  ok({"label", alice().hex, "alice"});
  write_file(_dir / "data/talvorn.wallet.journal",
             "2026-12-16T01:02:03Z accepted file=- from=" + std::string(PATTERN_ADDRESS) + " to=" + bob().hex +
                 " amount=1 fee=1 nonce=1 sign_hash=5eed txid=ab reply=accepted\n");
  struct Case {
    std::vector<std::string> argv;
    std::string to;
  };
  const Case cases[] = {
      {{"send", "@alice", "1200", "--fee", "5"}, alice().hex},
      {{"send", alice().checksummed, "1200", "--fee", "5"}, alice().hex},
      {{"send", bob().hex, "1200", "--fee", "5"}, bob().hex},
      {{"send", carol, "1200", "--fee", "5", "--yes"}, carol},
  };
  std::size_t asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[1]);
    _node.reply("error: no funds\n");
    PtyProcess child = on_terminal(_dir, _node.port(), c.argv);
    const ProcessResult r = child.wait();
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("[y/N]")));
    EXPECT_THAT(r.out, HasSubstr("error: error: no funds"));
    EXPECT_EQ(_node.received(asked++), tx_build_line(c.to));
  }
  // Without a terminal nothing is asked and nothing new is refused.
  _node.reply("error: no funds\n");
  const RunResult piped = run({"send", carol, "1200", "--fee", "5"});
  EXPECT_EQ(piped.err, "error: error: no funds\n");
  EXPECT_EQ(_node.received(asked), tx_build_line(carol));
}

}  // namespace
}  // namespace talvorn::test_support
