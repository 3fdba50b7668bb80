// The payment journal's lines and file: hostile values stay on their line,
// lines that are not whole are skipped, and the file keeps the wallet
// file's rules.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "app/payments.h"
#include "common/errors.h"
#include "storage/journal_format.h"
#include "storage/payment_journal.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

// The shared fields are assigned after extra is moved in, so an extra with the same key is
// overwritten. The sender is fixed at 128 'a' characters, and a test that needs another key has to
// change "from" afterwards. An empty hash still leaves a "sign_hash" key with an empty value.
JournalEntry entry(JournalEvent event, const std::string& hash, std::int64_t nonce,
                   std::map<std::string, std::string> extra = {}) {
  JournalEntry e{"2026-12-16T00:44:29Z", event, std::move(extra)};
  e.fields["from"] = std::string(128, 'a');
  e.fields["to"] = std::string(128, 'b');
  e.fields["amount"] = "5";
  e.fields["fee"] = "10";
  e.fields["nonce"] = std::to_string(nonce);
  e.fields["sign_hash"] = hash;
  return e;
}

TEST(JournalFormat, TimesAreUtcToTheSecond) {
  // The moments cover the epoch, the leap day of a century year, the last second of a year and,
  // with -1, a time before the epoch that must not wrap.
  const std::pair<std::time_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {951782400, "2000-02-29T00:00:00Z"}, {1781568269, "2026-06-16T00:04:29Z"},
      {4102444799, "2099-12-31T23:59:59Z"}, {-1, "1969-12-31T23:59:59Z"},
  };
  for (const auto& [moment, text] : cases) EXPECT_EQ(rfc3339_utc(moment), text) << moment;
}

TEST(JournalFormat, ValuesRoundTripOnOneLine) {
  const std::string hostile = "error: bad\nnonce\r\x1b[2J 100% \x7f\xff=x";
  const JournalEntry cases[] = {
      entry(JournalEvent::PREPARED, "ab", 2, {{"file", "dir with space/tx"}, {"txid", "ab"}}),
      entry(JournalEvent::SIGNED, "ab", 2, {{"file", "-"}}),
      entry(JournalEvent::ACCEPTED, "ab", 2, {{"txid", "ab"}, {"reply", hostile}}),
      entry(JournalEvent::UNSAVED, "ab", 2, {{"reply", "accepted txid=ab"}}),
      entry(JournalEvent::REFUSED, "", 2, {{"reply", hostile}}),
      entry(JournalEvent::SUBMITTING, "ab", 2, {{"txid", "ab"}}),
      entry(JournalEvent::EARLY, "ab", 2, {{"file", "tx.signed"}, {"reply", hostile}}),
  };
  for (const JournalEntry& e : cases) {
    const std::string line = format_journal_line(e);
    SCOPED_TRACE(line);
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(static_cast<unsigned char>(c));
    JournalEntry expected = e;
    if (expected.fields["sign_hash"].empty()) expected.fields.erase("sign_hash");
    EXPECT_EQ(parse_journal_line(line), expected);
  }
  EXPECT_EQ(journal_reply(std::string(500, 'x')).size(), MAX_JOURNAL_REPLY);
}

TEST(JournalFormat, LinesThatAreNotWholeAreNotEntries) {
  const std::string good = format_journal_line(entry(JournalEvent::PREPARED, "ab", 2));
  // Without this, a parser that refused everything would pass all the checks below.
  ASSERT_TRUE(parse_journal_line(good));
  // Besides cut lines, these cover an unknown event, a malformed time, a missing field, an escape
  // with no digits ("1%") or with non-hex ones ("1%zz"), and field names the format does not know.
  const std::string cases[] = {
      good.substr(0, good.size() - 4),  // torn
      good.substr(0, good.find(" prepared") + 5),
      "",
      "2026-12-16T00:44:29Z",
      replace(good, "prepared", "paid"),
      replace(good, "2026-12-16T", "2026-12-16 "),
      replace(good, " fee=10", ""),
      replace(good, " fee=10", " fee=1%"),
      replace(good, " fee=10", " fee=1%zz"),
      replace(good, " fee=10", " cost=10"),
      good + " extra=1",
  };
  for (const std::string& line : cases) EXPECT_FALSE(parse_journal_line(line)) << line;
}

// The nonce after the journal's unsettled payments of this wallet: a
// refused one frees its nonce, one the wallet file already counts does not
// hold it, and another key's payments are not this wallet's.
TEST(Payments, NonceAfterTheUnsettledOnes) {
  const std::string self(128, 'a');
  std::vector<JournalEntry> entries = {
      entry(JournalEvent::ACCEPTED, "h1", 3), entry(JournalEvent::PREPARED, "h2", 4),
      entry(JournalEvent::PREPARED, "h3", 5), entry(JournalEvent::SIGNED, "h3", 5),
      entry(JournalEvent::PREPARED, "h4", 6), entry(JournalEvent::REFUSED, "h4", 6),
      entry(JournalEvent::PREPARED, "h5", 9),
  };
  entries.back().fields["from"] = std::string(128, 'c');
  const std::vector<Payment> payments = payments_of(entries);
  // Seven entries make five payments, because h3 and h4 have two entries each under one sign_hash.
  ASSERT_EQ(payments.size(), 5u);
  EXPECT_EQ(payments.front().merged.field("sign_hash"), "h5") << "newest first";
  // Nonces 3, 4 and 5 are held by h1, h2 and h3. The refusal of h4 frees 6, and h5 at 9 belongs to
  // another key, so the answer is 6.
  EXPECT_EQ(nonce_after_journal(payments, self, 3), 6);
  // With the wallet file already at 6, the held nonces are all below it and the journal has
  // nothing to add.
  EXPECT_EQ(nonce_after_journal(payments, self, 6), std::nullopt);
  EXPECT_EQ(nonce_after_journal({}, self, 1), std::nullopt);
}

// A payment once accepted stays paid: a replay the node refuses is not its
// state.
TEST(Payments, AcceptedStaysPaid) {
  const std::vector<Payment> payments = payments_of({
      entry(JournalEvent::PREPARED, "h1", 1, {{"file", "tx"}}),
      entry(JournalEvent::ACCEPTED, "h1", 1, {{"file", "tx.signed"}, {"txid", "h1"}}),
      entry(JournalEvent::REFUSED, "h1", 1, {{"file", "tx.signed"}, {"reply", "error: bad nonce 1"}}),
  });
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0].state, JournalEvent::ACCEPTED);
  // The file is the one the PREPARED entry named, not the later tx.signed, while txid comes from
  // the ACCEPTED entry.
  EXPECT_EQ(payment_line(payments[0]),
            "2026-12-16T00:44:29Z accepted nonce=1 amount=5 fee=10 to=" + std::string(128, 'b') + " txid=h1 file=tx");
}

// Read back from the end, each payment is handed on once no earlier line
// can change it: in the order of the events that set their states, only
// the wallet's own, and a payment begun again (a re-preparation of the same
// transfer) is a payment of its own. A signed file whose first answer a
// kill took, and whose second submission was refused its nonce, stays
// unknown.
TEST(Payments, NewestFirstFromTheEnd) {
  const std::string other(128, 'c');
  std::vector<JournalEntry> entries = {
      entry(JournalEvent::PREPARED, "h1", 1, {{"file", "tx1"}}),
      entry(JournalEvent::SUBMITTING, "s1", 2, {{"txid", "t2"}}),
      entry(JournalEvent::SIGNED, "h1", 1, {{"file", "tx1.signed"}}),
      entry(JournalEvent::ACCEPTED, "s1", 2, {{"txid", "t2"}}),
      entry(JournalEvent::PREPARED, "h3", 3, {{"file", "tx3"}}),
      entry(JournalEvent::SUBMITTING, "h1", 1, {{"file", "tx1.signed"}}),
      entry(JournalEvent::EARLY, "h1", 1, {{"file", "tx1.signed"}, {"reply", "error: bad nonce"}}),
      entry(JournalEvent::SUBMITTING, "s4", 4, {{"txid", "t4"}}),
      entry(JournalEvent::REFUSED, "s1", 2, {{"reply", "error: bad nonce 2"}}),
      entry(JournalEvent::PREPARED, "h5", 5, {{"file", "a"}}),
      entry(JournalEvent::PREPARED, "h5", 5, {{"file", "b"}}),
      entry(JournalEvent::PREPARED, "h6", 6, {{"file", "tx6"}}),
      entry(JournalEvent::SUBMITTING, "h6", 6, {{"file", "tx6.signed"}}),
      entry(JournalEvent::SUBMITTING, "h6", 6, {{"file", "tx6.signed"}}),
      entry(JournalEvent::REFUSED, "h6", 6, {{"file", "tx6.signed"}, {"reply", "error: bad nonce 6"}}),
  };
  entries[4].fields["from"] = other;
  const std::string self(128, 'a');
  std::vector<std::string> lines;
  NewestPayments fold(self, [&](Payment&& p) { lines.push_back(payment_line(p)); });
  for (std::size_t i = entries.size(); i-- > 0;) fold.add(JournalEntry(entries[i]), i);
  fold.finish();
  const std::string tail = " amount=5 fee=10 to=" + std::string(128, 'b');
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2026-12-16T00:44:29Z unknown nonce=6" + tail + " txid=- file=tx6",
                       "2026-12-16T00:44:29Z prepared nonce=5" + tail + " txid=- file=b",
                       "2026-12-16T00:44:29Z prepared nonce=5" + tail + " txid=- file=a",
                       "2026-12-16T00:44:29Z unknown nonce=4" + tail + " txid=t4 file=-",
                       "2026-12-16T00:44:29Z signed nonce=1" + tail + " txid=- file=tx1",
                       "2026-12-16T00:44:29Z accepted nonce=2" + tail + " txid=t2 file=-",
                   }));
  EXPECT_EQ(payments_of(entries).size(), 7u) << "all keys' payments";
}

// The nonce after the unsettled payments, read oldest first: a submission
// without an answer holds its nonce, as does one that came early.
TEST(Payments, SubmittedWithoutAnAnswerHoldsItsNonce) {
  const std::string self(128, 'a');
  const std::pair<std::vector<JournalEntry>, std::optional<std::int64_t>> cases[] = {
      {{entry(JournalEvent::SUBMITTING, "s1", 4)}, 5},
      {{entry(JournalEvent::SUBMITTING, "s1", 4), entry(JournalEvent::REFUSED, "s1", 4)}, std::nullopt},
      {{entry(JournalEvent::SUBMITTING, "s1", 4), entry(JournalEvent::EARLY, "s1", 4)}, 5},
      {{entry(JournalEvent::ACCEPTED, "s1", 4), entry(JournalEvent::REFUSED, "s1", 4)}, 5},
      {{entry(JournalEvent::PREPARED, "h1", 2)}, std::nullopt},  // the wallet counts it already
      // A kill took the first answer: the refusal of the retry's nonce may
      // be the first submission's own doing.
      {{entry(JournalEvent::SUBMITTING, "s1", 4), entry(JournalEvent::SUBMITTING, "s1", 4),
        entry(JournalEvent::REFUSED, "s1", 4, {{"reply", "error: bad nonce 4, expected nonce 5"}})},
       5},
      {{entry(JournalEvent::SUBMITTING, "s1", 4), entry(JournalEvent::SUBMITTING, "s1", 4),
        entry(JournalEvent::REFUSED, "s1", 4, {{"reply", "error: insufficient funds"}})},
       std::nullopt},
  };
  for (const auto& [entries, after] : cases) {
    NonceHolders holders(self, 3);
    for (const JournalEntry& e : entries) holders.add(e);
    EXPECT_EQ(holders.after(), after) << format_journal_line(entries.back());
  }
}

class JournalFile : public ::testing::Test {
 protected:
  // Nothing creates this file up front, so each test starts without a journal and can put a link
  // or a FIFO in its place.
  std::string path() const { return _dir / "w.journal"; }
  TempDir _dir;
};

// A crash that tore the last line costs that line only: it is skipped, and
// the next entry starts a line of its own.
TEST_F(JournalFile, TornLastLineIsSkippedAndEnded) {
  const PaymentJournal journal(path());
  EXPECT_TRUE(journal.read().empty()) << "a missing journal has no entries";
  journal.append(entry(JournalEvent::PREPARED, "h1", 1));
  EXPECT_EQ(file_mode(path()), 0600u);
  const std::string torn = format_journal_line(entry(JournalEvent::PREPARED, "h2", 2));
  // Forty characters without a line break cannot hold a whole entry, since each address alone
  // takes 128.
  write_file(path(), read_file(path()) + torn.substr(0, 40));
  EXPECT_EQ(journal.read().size(), 1u);
  journal.append(entry(JournalEvent::PREPARED, "h3", 3));
  const std::vector<JournalEntry> entries = journal.read();
  // Had h3 been appended straight onto the fragment, both would be one unreadable line and only h1
  // would remain.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].field("sign_hash"), "h3");
}

// Read from either end, a journal gives the same entries in opposite order,
// also where lines cross the pieces it is read in: CR LF lines read as LF
// lines, a torn last line and a line longer than any entry are skipped, and
// a line whose nonce no transfer can use is left out and counted.
TEST_F(JournalFile, BothEndsReadTheSameLines) {
  const std::string crlf = format_journal_line(entry(JournalEvent::PREPARED, "crlf", 7)) + "\r\n";
  const std::string nonce_rows[] = {"0", "-3", "9223372036854775806", "9223372036854775807", "99999999999999999999",
                                    "x"};
  std::string text;
  std::vector<std::string> expected;
  // Past several pieces of the reader, with a line longer than a piece,
  // which crosses a piece's end whichever end the reading starts from.
  for (int i = 1; text.size() < (std::size_t{7} << 19); ++i) {
    const std::string hash = "h" + std::to_string(i);
    text += format_journal_line(entry(JournalEvent::PREPARED, hash, i)) + "\n";
    expected.push_back(hash);
    if (i == 2000) text += std::string(1200 << 10, 'x') + "\n";
  }
  text += crlf;
  expected.push_back("crlf");
  for (const std::string& nonce : nonce_rows) {
    text +=
        replace(format_journal_line(entry(JournalEvent::PREPARED, "bad", 1)), " nonce=1 ", " nonce=" + nonce + " ") +
        "\n";
  }
  text += format_journal_line(entry(JournalEvent::PREPARED, "torn", 9)).substr(0, 50);
  write_file(path(), text, 0600);

  const PaymentJournal journal(path());
  for (const JournalOrder order : {JournalOrder::OLDEST_FIRST, JournalOrder::NEWEST_FIRST}) {
    std::vector<std::string> seen;
    std::uint64_t last = order == JournalOrder::OLDEST_FIRST ? 0 : UINT64_MAX;
    const JournalScan scan = journal.scan(order, [&](JournalEntry&& e, std::uint64_t position) {
      EXPECT_TRUE(order == JournalOrder::OLDEST_FIRST ? position >= last : position < last);
      EXPECT_EQ(text.compare(position, 20, e.time), 0) << "position " << position << " is not the line's";
      last = position;
      seen.push_back(e.field("sign_hash"));
      return true;
    });
    if (order == JournalOrder::NEWEST_FIRST) std::reverse(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(scan.unusable_nonces, std::size(nonce_rows));
    EXPECT_EQ(scan.first_unusable, order == JournalOrder::OLDEST_FIRST ? "0" : "x");
  }
  // A scan from the newest end stops when told.
  std::size_t visited = 0;
  journal.scan(JournalOrder::NEWEST_FIRST, [&](JournalEntry&&, std::uint64_t) { return ++visited < 3; });
  EXPECT_EQ(visited, 3u);
  write_file(path(), crlf, 0600);
  EXPECT_EQ(journal.read().size(), 1u) << "a journal of CR LF lines reads as empty";
}

TEST_F(JournalFile, RefusesWhatTheWalletFileWouldRefuse) {
  const PaymentJournal journal(path());
  write_file(_dir / "elsewhere", "");
  ASSERT_EQ(::symlink((_dir / "elsewhere").c_str(), path().c_str()), 0);
  EXPECT_THROW(journal.append(entry(JournalEvent::PREPARED, "h1", 1)), WalletError);
  EXPECT_THROW(journal.read(), WalletError);
  // The exception alone would not show that nothing was written before it was thrown.
  EXPECT_EQ(read_file(_dir / "elsewhere"), "") << "written through a link";
  ::unlink(path().c_str());
  // Mode 0620 lets the group write, which is enough for append to refuse the file.
  write_file(path(), "", 0620);
  EXPECT_THROW(journal.append(entry(JournalEvent::PREPARED, "h1", 1)), WalletError);
  ::unlink(path().c_str());
  // A plain blocking open of a FIFO waits for the other end, so both calls have to refuse it
  // instead of hanging.
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  EXPECT_THROW(journal.append(entry(JournalEvent::PREPARED, "h1", 1)), WalletError);
  EXPECT_THROW(journal.read(), WalletError);
}

}  // namespace
}  // namespace talvorn::test_support
