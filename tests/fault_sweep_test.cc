// createwallet --force, an accepted send, the conversions encryptwallet
// and decryptwallet, and the cold-storage writes (exportwatchonly, preparetx,
// signtx, and submittx's nonce update) through the real binary, with every file call they make
// failed (EIO, ENOSPC) or the process killed just before or just after it,
// one call per run. Whatever strikes, the wallet file is the old one or the
// new one (byte for byte, or for a new seal: the same keys and nonce under
// a sealed key), owner-only and loadable; a send the node accepted is never
// reported as a plain failure; and the next writing command leaves no
// temporary file behind. The wallet that createwallet --force replaces is
// never lost: it stays at the path or is whole at its kept name, linked or
// (on a file system without hard links) copied. A run that reports success
// without a warning about the payment journal has its event on disk there,
// as a whole line after any torn one, and a transfer that the node accepted
// is in the journal whatever struck the run: its submission is recorded
// before it is sent, and a journal that cannot take that record stops it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "storage/journal_format.h"
#include "support/built_programs.h"
#include "support/fault_injection.h"
#include "support/funded_wallet.h"
#include "support/records.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int KILLED = 128 + SIGKILL;

// Every line of a successful run's standard error is a warning.
void expect_only_warnings(const std::string& err) {
  for (const std::string& line : lines_of(err)) EXPECT_THAT(line, StartsWith("warning: "));
}

// The notes at the start of err ("note: …" lines, said as things happen),
// taken off it.
std::string take_notes(std::string& err) {
  std::size_t end = 0;
  while (err.compare(end, 6, "note: ") == 0) end = err.find('\n', end) + 1;
  std::string notes = err.substr(0, end);
  err.erase(0, end);
  return notes;
}

// Figures for the summary line of each sweep.
struct Tally {
  std::map<std::string, unsigned long> runs_per_call;
  std::map<int, unsigned long> statuses;
  unsigned long temp_files_left = 0;  // by killed runs, removed by the next writer
  unsigned long recoveries = 0;       // sends that continued after a status 3 or a kill

  void print(const std::string& what) const {
    std::string line = "[ sweep    ] " + what + ":";
    unsigned long total = 0;
    for (const auto& [call, n] : runs_per_call) {
      line += " " + call + "=" + std::to_string(n);
      total += n;
    }
    line += " | runs=" + std::to_string(total) + " status";
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // " " + std::to_string(...) here.
    for (const auto& [status, n] : statuses) {
      line += ' ';
      line += std::to_string(status);
      line += ':';
      line += std::to_string(n);
    }
    line += " | temp files left by kills=" + std::to_string(temp_files_left) +
            " | recovered sends=" + std::to_string(recoveries) + "\n";
    std::fputs(line.c_str(), stdout);
  }
};

class FaultSweep : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
    _plain = read_file(_wallet.path());
  }

  std::string trace_path() const { return _scratch / "trace"; }

  FaultTrace run_traced(const std::vector<std::string>& args, const std::optional<Fault>& fault,
                        ProcessResult* result) {
    ::unlink(trace_path().c_str());
    *result = _wallet.run(args, fault_env(trace_path(), fault, _no_hard_links));
    return read_fault_trace(trace_path());
  }

  // The calls of each kind that a clean run of args makes.
  std::map<std::string, unsigned long> count_calls(const std::vector<std::string>& args) {
    ProcessResult r;
    const FaultTrace trace = run_traced(args, std::nullopt, &r);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, unsigned long> counts;
    for (const std::string& call : fault_calls()) {
      counts[call] = trace.count(call);
      // Every kind is on the path of a save: none seen means the library
      // did not interpose, and the sweep would prove nothing.
      EXPECT_GE(counts[call], 1u) << call << " never seen; trace:\n" << trace.text();
    }
    return counts;
  }

  // With TALVORN_SWEEP_DETAIL set, one line per run: the fault, the call it
  // struck, and how the run ended.
  static void print_detail(const Fault& fault, const FaultTrace& trace, const ProcessResult& r) {
    if (std::getenv("TALVORN_SWEEP_DETAIL") == nullptr) return;
    const std::vector<std::string> err = lines_of(r.err);
    std::printf("[ detail   ] %-22s %-45s status %d %s\n", fault.describe().c_str(), trace.struck().c_str(), r.status,
                err.empty() ? "" : err.front().c_str());
  }

  template <typename Check>
  void sweep(const std::vector<std::string>& args, const std::string& what, Check check) {
    const std::map<std::string, unsigned long> counts = count_calls(args);
    if (::testing::Test::HasFailure()) return;
    Tally tally;
    for (const std::string& call : fault_calls()) {
      for (unsigned long n = 1; n <= counts.at(call); ++n) {
        const Fault fault{call, n, GetParam()};
        SCOPED_TRACE(fault.describe());
        check(fault, tally);
        ++tally.runs_per_call[call];
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    tally.print(what + " " + GetParam());
  }

  // The payment journal's whole lines; a torn last line is left out.
  std::string journal_lines() const {
    const std::string path = _wallet.path() + ".journal";
    if (::access(path.c_str(), F_OK) != 0) return "";
    const std::string text = read_file(path);
    return text.substr(0, text.rfind('\n') + 1);
  }
  // A run that reported r without a warning about the journal has event
  // on disk: a whole line of it after the lines there before the run.
  void expect_journaled(const ProcessResult& r, const std::string& before, const std::string& event) {
    if (r.err.find("warning: the payment journal") != std::string::npos) return;
    const std::string after = journal_lines();
    ASSERT_GT(after.size(), before.size())
        << "status " << r.status << " without a warning, and no " << event << " event on disk";
    const std::string last = after.substr(after.rfind('\n', after.size() - 2) + 1);
    const std::optional<JournalEntry> entry = parse_journal_line(last.substr(0, last.size() - 1));
    ASSERT_TRUE(entry) << "the last line is not whole: " << last;
    EXPECT_EQ(journal_event_name(entry->event), event);
  }

  // A transfer the node accepted is in the journal whatever struck the run:
  // its submission went to disk before it went to the node.
  void expect_recorded_if_accepted(bool accepted, std::int64_t nonce) const {
    if (!accepted) return;
    const std::string lines = journal_lines();
    bool found = false;
    for (const std::string& line : lines_of(lines)) {
      const std::optional<JournalEntry> entry = parse_journal_line(line);
      found = found || (entry && entry->integer("nonce") == nonce && entry->field("from") == _wallet.address() &&
                        (entry->event == JournalEvent::SUBMITTING || entry->event == JournalEvent::ACCEPTED ||
                         entry->event == JournalEvent::UNSAVED));
    }
    EXPECT_TRUE(found) << "the node accepted nonce " << nonce << ", and the journal does not hold it:\n" << lines;
  }

  // The file loads: show prints its address.
  void expect_loadable() {
    const ProcessResult shown = _wallet.run({"show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(address_in(shown.out), wallet_field(read_file(_wallet.path()), "address"));
  }

  // After a failing mode the run removed its own temporary file; after a
  // kill, the next writer does.
  void expect_no_temp_files() { EXPECT_EQ(temp_files(_wallet.dir(), FundedWallet::NAME), std::vector<std::string>{}); }

  // Once the rename is done the write has completed: a failure after it
  // leaves the status of success, and one that makes the new file less
  // durable (opening or syncing its directory) is a warning.
  // With renamed_to, only the rename to that path completes the write.
  void expect_completed_write_after_rename(const Fault& fault, const FaultTrace& trace, const ProcessResult& r,
                                           const std::string& renamed_to = "") {
    if (fault.kills() || !trace.renamed_before_fault(renamed_to)) return;
    EXPECT_EQ(r.status, 0) << "the new wallet was in place: the write had completed";
    const bool directory =
        fault.call == "dirsync" || trace.struck() == "open " + std::to_string(fault.n) + " " + _wallet.dir();
    if (!directory) return;
    EXPECT_THAT(r.err, StartsWith("warning: ")) << "a directory that could not be synced goes unmentioned";
    EXPECT_THAT(r.err, HasSubstr(::strerror(fault.error())));
  }

  // A command that writes the wallet whole. Killed, it leaves the old file
  // or a whole new one; failing, the old one; done, a new one. The next
  // writer removes what a kill left behind.
  struct Rewrite {
    std::string what;
    std::vector<std::string> args;
    std::string before;
    std::function<bool(const std::string& text)> is_new;
    // Further checks of a run that ended with status 0, with the notes it
    // wrote first on standard error.
    std::function<void(const ProcessResult& r, const std::string& notes, const std::string& after)> check_done;
    // The writer that runs after a kill left a temporary file.
    std::function<std::vector<std::string>(const std::string& after)> next_writer;
    // Further checks of a run that failed (status 1), with its notes.
    std::function<void(const std::string& notes)> check_failed = nullptr;
  };
  void check_rewrite(const Rewrite& rewrite, const Fault& fault, Tally& tally);

  void check_createwallet(const Fault& fault, Tally& tally);
  // createwallet --force swept over a wallet with a payment journal.
  void sweep_kept_journal(const std::string& what);
  // The names "w.replaced-N" that replaced wallets are kept at.
  std::vector<std::string> kept_files() const {
    std::vector<std::string> kept;
    for (const std::string& name : list_dir(_wallet.dir())) {
      if (name.rfind(std::string(FundedWallet::NAME) + ".replaced-", 0) == 0 && !name.ends_with(".journal")) {
        kept.push_back(name);
      }
    }
    return kept;
  }
  // The wallet that a run replaced is at the path or at a kept name, and
  // every kept file is whole: one of the wallets that stood at the path
  // before some run, owner-only.
  void expect_kept(const std::string& replaced) {
    bool found = read_file(_wallet.path()) == replaced;
    for (const std::string& name : kept_files()) {
      const std::string path = _wallet.dir() + "/" + name;
      const std::string text = read_file(path);
      EXPECT_EQ(_replaced.count(text), 1u) << name << " is torn or unknown: " << wallet_summary(text);
      EXPECT_EQ(file_mode(path), 0600u) << name;
      found = found || text == replaced;
    }
    EXPECT_TRUE(found) << "the replaced wallet is lost: " << wallet_summary(replaced);
  }
  // A transfer the node accepts: command gives the arguments of this run
  // (preparing what it needs first), next_command is the command that the
  // status 3 line says to continue with.
  void check_send(const Fault& fault, Tally& tally, const std::function<std::vector<std::string>()>& command,
                  const std::string& next_command);

  // A command that writes a new file (path, absent before each run) and
  // leaves the wallet as it was. Killed, the file is absent or whole;
  // failing, absent; done, whole. A killed run's temporary file holds only
  // public data and is counted, then removed.
  struct NewFile {
    std::vector<std::string> args;
    std::string path;
    std::function<bool(const std::string& text)> is_new;
    std::string event = "";  // recorded in the payment journal when done
  };
  void check_new_file(const NewFile& file, const Fault& fault, Tally& tally);
  // The file that args writes at path in a clean run, then removed.
  std::string clean_output(const std::vector<std::string>& args, const std::string& path) {
    const ProcessResult r = _wallet.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(path);
    ::unlink(path.c_str());
    return text;
  }
  // A request for the funded wallet, then its signed form, at fixed paths.
  std::string request_path() const { return _wallet.dir() + "/tx"; }
  std::string signed_path() const { return _wallet.dir() + "/tx.signed"; }
  // With the node's next nonce: every run prepares the same transaction,
  // however many the journal holds as prepared already.
  std::vector<std::string> prepare_args() const {
    return {"preparetx",    _wallet.recipient(), "1",       "--out",
            request_path(), "--force",           "--nonce", std::to_string(_wallet.node_next_nonce())};
  }
  std::vector<std::string> sign_args() const {
    return {"signtx", request_path(), "--out", signed_path(), "--yes", "--force"};
  }

  // encryptwallet on the plain wallet, or decryptwallet on its sealed form,
  // with the passphrase from a file.
  std::vector<std::string> conversion(bool encrypt) {
    const std::string pass = _scratch / "pass";
    write_file(pass, "sweep passphrase\n", 0600);
    return {"--passphrase-file", pass, encrypt ? "encryptwallet" : "decryptwallet"};
  }
  // text seals the key pair of _plain and keeps its nonce, as encryptwallet
  // writes it: the public lines as they were, no private key, a sealed key
  // of the secret key's size and its tag.
  bool is_sealed_form(const std::string& text) const {
    if (!wallet_field(text, "private_key").empty() || wallet_field(text, "kdf") != "argon2id" ||
        wallet_field(text, "aead") != "xchacha20poly1305" ||
        wallet_field(text, "sealed_key").size() != 2 * (4896 + 16)) {
      return false;
    }
    for (const char* key : {"network", "algorithm", "address", "public_key", "next_nonce"}) {
      if (wallet_field(text, key) != wallet_field(_plain, key)) return false;
    }
    return true;
  }
  void check_conversion(const Fault& fault, Tally& tally, bool encrypt);

  TempDir _scratch;
  FundedWallet _wallet;
  bool _no_hard_links = false;      // runs see a file system without hard links
  std::set<std::string> _replaced;  // every wallet that stood at the path before a createwallet
  std::string _plain;               // the funded wallet as it was made
  std::string _sealed;              // _plain sealed, for the decryptwallet sweep
};

void FaultSweep::check_rewrite(const Rewrite& rewrite, const Fault& fault, Tally& tally) {
  ProcessResult r;
  const FaultTrace trace = run_traced(rewrite.args, fault, &r);
  SCOPED_TRACE("status " + std::to_string(r.status) + ", stderr: " + r.err + "trace:\n" + trace.text());
  const std::string notes = take_notes(r.err);
  ++tally.statuses[r.status];
  print_detail(fault, trace, r);
  ASSERT_TRUE(trace.fired()) << "the run made fewer calls of this kind than the counting run";
  const std::string after = read_file(_wallet.path());
  EXPECT_EQ(file_mode(_wallet.path()), 0600u);

  if (fault.kills()) {
    EXPECT_EQ(r.status, KILLED);
    EXPECT_TRUE(after == rewrite.before || rewrite.is_new(after))
        << "neither the old wallet nor a whole new one: " << wallet_summary(after);
  } else if (r.status == 0) {
    EXPECT_TRUE(rewrite.is_new(after)) << wallet_summary(after);
    if (rewrite.check_done) rewrite.check_done(r, notes, after);
    expect_only_warnings(r.err);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(after == rewrite.before) << "a failed " << rewrite.what << " changed the wallet; "
                                         << wallet_summary(after) << " is not " << wallet_summary(rewrite.before);
    EXPECT_THAT(r.err, StartsWith("error: "));
    EXPECT_THAT(r.err, HasSubstr(::strerror(fault.error())));
    if (rewrite.check_failed) rewrite.check_failed(notes);
  }
  expect_completed_write_after_rename(fault, trace, r, _wallet.path());
  expect_loadable();

  if (!fault.kills()) {
    expect_no_temp_files();
  } else if (!temp_files(_wallet.dir(), FundedWallet::NAME).empty()) {
    ++tally.temp_files_left;
    const ProcessResult next = _wallet.run(rewrite.next_writer(after));
    EXPECT_EQ(next.status, 0) << next.err;
    expect_no_temp_files();
  }
}

void FaultSweep::check_createwallet(const Fault& fault, Tally& tally) {
  const std::vector<std::string> args = {"createwallet", "--force"};
  const std::string before = read_file(_wallet.path());
  _replaced.insert(before);
  const auto check_done = [&](const ProcessResult& r, const std::string& notes, const std::string& after) {
    EXPECT_TRUE(after != before) << "status 0 and the old wallet";
    EXPECT_EQ(address_in(r.out), wallet_field(after, "address")) << "the printed key is not the one stored";
    const std::string note = "note: the replaced wallet (address " + wallet_field(before, "address") + ") is kept at ";
    ASSERT_THAT(notes, StartsWith(note));
    ASSERT_EQ(lines_of(notes).size(), 1u) << notes;
    const std::string kept = lines_of(notes).front().substr(note.size());
    EXPECT_TRUE(read_file(kept) == before) << "the note names " << kept << ", which does not hold the old wallet";
  };
  const auto next_writer = [&](const std::string& after) {
    _replaced.insert(after);
    return args;
  };
  // Nothing was replaced: no copy says otherwise, and no note.
  const std::vector<std::string> kept_before = kept_files();
  const auto check_failed = [&](const std::string& notes) {
    EXPECT_EQ(kept_files(), kept_before) << "a failed createwallet --force left a kept copy";
    EXPECT_EQ(notes, "");
  };
  check_rewrite({"createwallet", args, before, [](const std::string& text) { return is_written_wallet(text, 1); },
                 check_done, next_writer, check_failed},
                fault, tally);
  expect_kept(before);
}

TEST_P(FaultSweep, CreatewalletForce) {
  _replaced.insert(_plain);  // replaced by the counting run
  sweep({"createwallet", "--force"}, "createwallet --force",
        [this](const Fault& fault, Tally& tally) { check_createwallet(fault, tally); });
}

// Where the old wallet cannot be linked, it is copied (a temporary file,
// synced, renamed without replacing) before the new one takes the path.
TEST_P(FaultSweep, CreatewalletForceWithoutHardLinks) {
  _no_hard_links = true;
  _replaced.insert(_plain);
  sweep({"createwallet", "--force"}, "createwallet --force, no hard links",
        [this](const Fault& fault, Tally& tally) { check_createwallet(fault, tally); });
}

// Each run meets a journal beside the wallet that holds a payment of the
// key it replaces: whatever strikes, that payment is in the journal of a
// file holding that key, at the path (not yet replaced) or at a kept name.
void FaultSweep::sweep_kept_journal(const std::string& what) {
  _replaced.insert(_plain);
  const std::string journal = _wallet.path() + ".journal";
  const auto payment_of = [&](const std::string& wallet) {
    return "2026-12-16T00:00:00Z prepared file=tx from=" + wallet_field(wallet, "address") +
           " to=" + _wallet.recipient() + " amount=1 fee=10 nonce=1 sign_hash=" + std::string(64, 'e') + " txid=-\n";
  };
  const auto holds = [](const std::string& path, const std::string& line) {
    return ::access(path.c_str(), F_OK) == 0 && read_file(path).find(line) != std::string::npos;
  };
  write_file(journal, payment_of(_plain), 0600);  // for the counting run
  sweep({"createwallet", "--force"}, what, [&](const Fault& fault, Tally& tally) {
    const std::string before = read_file(_wallet.path());
    const std::string line = payment_of(before);
    write_file(journal, line, 0600);
    check_createwallet(fault, tally);
    bool found = read_file(_wallet.path()) == before && holds(journal, line);
    for (const std::string& name : kept_files()) {
      const std::string kept = _wallet.dir() + "/" + name;
      found = found || (read_file(kept) == before && holds(kept + ".journal", line));
    }
    EXPECT_TRUE(found) << "the replaced key's payment is in no journal of a file that holds the key";
  });
}

TEST_P(FaultSweep, CreatewalletForceKeepsTheJournal) { sweep_kept_journal("createwallet --force with a journal"); }

// The kept journal is then a copy, whole before it takes its name.
TEST_P(FaultSweep, CreatewalletForceKeepsTheJournalWithoutHardLinks) {
  _no_hard_links = true;
  sweep_kept_journal("createwallet --force with a journal, no hard links");
}

void FaultSweep::check_send(const Fault& fault, Tally& tally, const std::function<std::vector<std::string>()>& command,
                            const std::string& next_command) {
  const std::vector<std::string> run_args = command();
  const std::string before = read_file(_wallet.path());
  const std::string journal_before = journal_lines();
  const std::int64_t nonce = _wallet.node_next_nonce();
  ASSERT_EQ(wallet_field(before, "next_nonce"), std::to_string(nonce)) << "the sweep lost step with the node";
  ProcessResult r;
  const FaultTrace trace = run_traced(run_args, fault, &r);
  SCOPED_TRACE("status " + std::to_string(r.status) + ", stdout: " + r.out + "stderr: " + r.err + "trace:\n" +
               trace.text());
  ++tally.statuses[r.status];
  print_detail(fault, trace, r);
  ASSERT_TRUE(trace.fired()) << "the run made fewer calls of this kind than the counting run";

  const std::int64_t node_after = _wallet.node_next_nonce();
  ASSERT_TRUE(node_after == nonce || node_after == nonce + 1) << node_after;
  const bool accepted = node_after == nonce + 1;
  const std::string saved = with_next_nonce(before, nonce + 1);
  const std::string after = read_file(_wallet.path());
  EXPECT_EQ(file_mode(_wallet.path()), 0600u);

  switch (r.status) {
    case 0:
      EXPECT_TRUE(accepted);
      EXPECT_EQ(accepted_nonce(r.out), nonce);
      EXPECT_TRUE(after == saved) << wallet_summary(after) << " is not " << wallet_summary(saved);
      expect_only_warnings(r.err);
      expect_journaled(r, journal_before, "accepted");
      break;
    case 3: {
      EXPECT_TRUE(accepted);
      EXPECT_EQ(accepted_nonce(r.out), nonce) << "the node's acceptance must reach the user";
      EXPECT_TRUE(after == before) << wallet_summary(after) << " is not " << wallet_summary(before);
      const std::string head = "error: the node accepted the transaction with nonce " + std::to_string(nonce) +
                               ", but the wallet file could not be updated (";
      const std::string tail =
          "); start the next " + next_command + " with --nonce " + std::to_string(nonce + 1) + "\n";
      EXPECT_THAT(r.err, StartsWith(head));
      EXPECT_TRUE(r.err.size() > head.size() + tail.size() &&
                  r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0);
      EXPECT_THAT(r.err, HasSubstr(::strerror(fault.error())));
      EXPECT_EQ(lines_of(r.err).size(), 1u);
      expect_journaled(r, journal_before, "unsaved");
      break;
    }
    case 1:
      EXPECT_FALSE(accepted) << "the node accepted, and the user was told it failed";
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(after == before) << wallet_summary(after) << " is not " << wallet_summary(before);
      EXPECT_THAT(r.err, HasSubstr(::strerror(fault.error())));
      break;
    case KILLED:
      EXPECT_TRUE(fault.kills());
      EXPECT_TRUE(after == before || (accepted && after == saved)) << "neither the old wallet nor the saved one";
      break;
    default:
      ADD_FAILURE() << "unexpected status";
  }
  expect_completed_write_after_rename(fault, trace, r);
  expect_recorded_if_accepted(accepted, nonce);
  expect_loadable();
  if (!fault.kills()) expect_no_temp_files();

  // The next send, as the user would run it: --nonce from the status 3 line,
  // or from the node's getbalance when a kill left the file behind.
  const std::int64_t file_nonce = std::stoll(wallet_field(after, "next_nonce"));
  const bool left_temp = !temp_files(_wallet.dir(), FundedWallet::NAME).empty();
  if (left_temp) ++tally.temp_files_left;
  if (file_nonce == node_after && !left_temp) return;
  ++tally.recoveries;
  std::vector<std::string> args = {"send", _wallet.recipient(), "1"};
  if (file_nonce != node_after) args.insert(args.end(), {"--nonce", std::to_string(node_after)});
  const ProcessResult next = _wallet.run(args);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(accepted_nonce(next.out), node_after);
  const std::string stored = read_file(_wallet.path());
  const std::string expected = with_next_nonce(before, node_after + 1);
  EXPECT_TRUE(stored == expected) << wallet_summary(stored) << " is not " << wallet_summary(expected);
  EXPECT_EQ(_wallet.node_next_nonce(), node_after + 1);
  expect_no_temp_files();
}

// Each run starts without a journal, as the counting run did: the faults
// strike its creation too (the file, its first line, its directory's sync).
TEST_P(FaultSweep, AcceptedSend) {
  const std::vector<std::string> args = {"send", _wallet.recipient(), "1"};
  const std::string journal = _wallet.path() + ".journal";
  sweep(args, "send", [&](const Fault& fault, Tally& tally) {
    check_send(
        fault, tally,
        [&] {
          ::unlink(journal.c_str());
          return args;
        },
        "send");
  });
}

void FaultSweep::check_new_file(const NewFile& file, const Fault& fault, Tally& tally) {
  ::unlink(file.path.c_str());
  const std::string wallet_before = read_file(_wallet.path());
  const std::string journal_before = journal_lines();
  ProcessResult r;
  const FaultTrace trace = run_traced(file.args, fault, &r);
  // signtx shows what it signs before anything else; the rest is checked.
  const std::string shown = "about to sign: ";
  if (r.err.rfind(shown, 0) == 0) r.err.erase(0, r.err.find('\n') + 1);
  SCOPED_TRACE("status " + std::to_string(r.status) + ", stderr: " + r.err + "trace:\n" + trace.text());
  ++tally.statuses[r.status];
  print_detail(fault, trace, r);
  ASSERT_TRUE(trace.fired()) << "the run made fewer calls of this kind than the counting run";
  EXPECT_TRUE(read_file(_wallet.path()) == wallet_before) << "the wallet file changed";
  const bool present = ::access(file.path.c_str(), F_OK) == 0;
  if (present) {
    EXPECT_TRUE(file.is_new(read_file(file.path)))
        << "a torn or wrong file: " << read_file(file.path).size() << " bytes";
    EXPECT_EQ(file_mode(file.path), 0600u);
  }
  if (fault.kills()) {
    EXPECT_EQ(r.status, KILLED);
  } else if (r.status == 0) {
    EXPECT_TRUE(present);
    expect_only_warnings(r.err);
    if (!file.event.empty()) expect_journaled(r, journal_before, file.event);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(present) << "a failed write left its file";
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(::strerror(fault.error())));
  }
  expect_completed_write_after_rename(fault, trace, r);
  const std::string name = file.path.substr(file.path.rfind('/') + 1);
  if (!fault.kills()) {
    EXPECT_EQ(temp_files(_wallet.dir(), name), std::vector<std::string>{});
  } else {
    for (const std::string& temp : temp_files(_wallet.dir(), name)) {
      ++tally.temp_files_left;
      ::unlink((_wallet.dir() + "/" + temp).c_str());
    }
  }
}

TEST_P(FaultSweep, ExportWatchOnly) {
  const std::string path = _wallet.dir() + "/watch";
  const std::vector<std::string> args = {"exportwatchonly", path};
  const std::string expected = clean_output(args, path);
  ASSERT_EQ(wallet_field(expected, "watch_only"), "1");
  ASSERT_EQ(wallet_field(expected, "public_key"), wallet_field(_plain, "public_key"));
  sweep(args, "exportwatchonly", [&](const Fault& fault, Tally& tally) {
    check_new_file({args, path, [&](const std::string& text) { return text == expected; }}, fault, tally);
  });
}

// Each run meets a journal whose last line a crash tore: the run's own
// event still lands on a whole line of its own.
TEST_P(FaultSweep, PrepareTx) {
  const std::string expected = clean_output(prepare_args(), request_path());
  const std::string journal = _wallet.path() + ".journal";
  sweep(prepare_args(), "preparetx", [&](const Fault& fault, Tally& tally) {
    const std::string lines = read_file(journal);
    if (lines.empty() || lines.back() == '\n') write_file(journal, lines + "2026-12-16T00:00:00Z prepared file=to");
    check_new_file(
        {prepare_args(), request_path(), [&](const std::string& text) { return text == expected; }, "prepared"}, fault,
        tally);
  });
}

// ML-DSA signing is randomised: the new file is the request and one
// signature line of the right size.
TEST_P(FaultSweep, SignTx) {
  const ProcessResult prepared = _wallet.run(prepare_args());
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  const std::string request = read_file(request_path());
  const auto is_signed = [&](const std::string& text) {
    const std::string line = text.substr(std::min(request.size(), text.size()));
    return text.compare(0, request.size(), request) == 0 && line.size() == 10 + 9254 + 1 &&
           line.rfind("signature=", 0) == 0 && line.back() == '\n';
  };
  sweep(sign_args(), "signtx", [&](const Fault& fault, Tally& tally) {
    check_new_file({sign_args(), signed_path(), is_signed, "signed"}, fault, tally);
  });
}

// Each run submits a transaction prepared and signed for it; the node
// accepts it and the wallet stores the next nonce, as after a send.
TEST_P(FaultSweep, SubmitTx) {
  const auto fresh = [this] {
    for (const std::vector<std::string>& step : {prepare_args(), sign_args()}) {
      const ProcessResult r = _wallet.run(step);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    return std::vector<std::string>{"submittx", signed_path()};
  };
  sweep(fresh(), "submittx", [&](const Fault& fault, Tally& tally) { check_send(fault, tally, fresh, "preparetx"); });
}

void FaultSweep::check_conversion(const Fault& fault, Tally& tally, bool encrypt) {
  const std::string before = encrypt ? _plain : _sealed;
  write_file(_wallet.path(), before, 0600);
  const auto is_new = [&](const std::string& text) { return encrypt ? is_sealed_form(text) : text == _plain; };
  // After a kill, the conversion back or again.
  const auto next_writer = [&](const std::string& after) { return conversion(wallet_field(after, "kdf").empty()); };
  check_rewrite({"conversion", conversion(encrypt), before, is_new, nullptr, next_writer}, fault, tally);
}

TEST_P(FaultSweep, EncryptWallet) {
  sweep(conversion(true), "encryptwallet",
        [this](const Fault& fault, Tally& tally) { check_conversion(fault, tally, true); });
}

TEST_P(FaultSweep, DecryptWallet) {
  // Sealed in process at the lowest cost: every decryptwallet of the sweep
  // opens it without a 192 MiB key derivation (the encryptwallet sweep runs
  // the real sealing).
  _sealed = cheaply_sealed_wallet_text(_plain, "sweep passphrase");
  ASSERT_TRUE(is_sealed_form(_sealed)) << wallet_summary(_sealed);
  write_file(_wallet.path(), _sealed, 0600);
  sweep(conversion(false), "decryptwallet",
        [this](const Fault& fault, Tally& tally) { check_conversion(fault, tally, false); });
}

INSTANTIATE_TEST_SUITE_P(EveryMode, FaultSweep, ::testing::ValuesIn(fault_modes()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           std::string name = param.param;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
}  // namespace talvorn::test_support
