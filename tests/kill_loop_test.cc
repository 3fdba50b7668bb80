// Sends against the development node, each killed (SIGKILL) at a random
// moment of its run. After every kill the wallet loads with the same keys,
// its next_nonce is the node's or one behind it (accepted, not yet stored),
// and the next send succeeds without a hand edit: with --nonce from the
// node's getbalance where the file is behind. That send also removes the
// temporary files that kills left. Every transfer the node accepted is in
// the payment journal, however early the kill.
// TALVORN_KILL_RUNS sets the number of kills (default 20; scripts/kill-loop.sh
// runs a thousand), TALVORN_KILL_SEED the random seed.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "storage/journal_format.h"
#include "support/built_programs.h"
#include "support/funded_wallet.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

using Clock = std::chrono::steady_clock;

unsigned long env_number(const char* name, unsigned long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtoul(value, nullptr, 10) : fallback;
}

struct Keys {
  std::string address, public_key, private_key;
  bool operator==(const Keys&) const = default;
};

Keys keys_in(const std::string& text) {
  return {wallet_field(text, "address"), wallet_field(text, "public_key"), wallet_field(text, "private_key")};
}

// Whether the journal holds a whole line of this nonce from address that
// says it was sent: its submission (on disk before it went to the node) or
// its acceptance.
bool journal_holds(const std::string& journal, const std::string& address, std::int64_t nonce) {
  if (::access(journal.c_str(), F_OK) != 0) return false;
  for (const std::string& line : lines_of(read_file(journal))) {
    const std::optional<JournalEntry> entry = parse_journal_line(line);
    if (entry && entry->integer("nonce") == nonce && entry->field("from") == address &&
        (entry->event == JournalEvent::SUBMITTING || entry->event == JournalEvent::ACCEPTED ||
         entry->event == JournalEvent::UNSAVED)) {
      return true;
    }
  }
  return false;
}

struct KillTally {
  unsigned long before_acceptance = 0;    // the node never saw the transfer
  unsigned long accepted_unsaved = 0;     // the file was one behind the node
  unsigned long accepted_saved = 0;       // killed after the file was stored
  unsigned long finished = 0;             // the send ended before the kill
  unsigned long accepted_after_kill = 0;  // its submission, already sent, accepted later
  unsigned long temp_files_left = 0;      // runs that left a temporary file
  unsigned long nonce_recoveries = 0;     // next sends that needed --nonce
};

TEST(KillLoop, SendsKilledAtRandomMomentsLoseNothing) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  const unsigned long runs = env_number("TALVORN_KILL_RUNS", 20);
  const auto seed = static_cast<unsigned>(env_number("TALVORN_KILL_SEED", std::random_device{}()));
  SCOPED_TRACE("TALVORN_KILL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  FundedWallet wallet;
  const Keys keys = keys_in(read_file(wallet.path()));
  const std::vector<std::string> send = {"send", wallet.recipient(), "1"};
  const std::string journal = wallet.path() + ".journal";

  // The kills spread over the whole of a send: as long as the last clean
  // send took (the machine's load changes while the loop runs).
  auto started = Clock::now();
  ASSERT_EQ(wallet.run(send).status, 0);
  Clock::duration span = Clock::now() - started;
  const auto random_moment = [&] {
    const auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    return std::chrono::microseconds(std::uniform_int_distribution<long>(0, span_us)(random));
  };

  KillTally tally;
  // Runs whose send ended before its kill do not count; a few are expected.
  unsigned long kills = 0;
  for (unsigned long i = 0; kills < runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    ASSERT_LT(i, 3 * runs) << "the sends keep ending before their kills";
    const std::int64_t nonce = wallet.node_next_nonce();
    Process victim(wallet.setup(send));
    std::this_thread::sleep_for(random_moment());
    victim.send_signal(SIGKILL);
    const ProcessResult r = victim.wait(std::chrono::seconds(60));
    ASSERT_TRUE(r.status == 0 || r.status == 128 + SIGKILL) << r.status << " " << r.err;

    const std::string text = read_file(wallet.path());
    EXPECT_EQ(keys_in(text), keys) << "the wallet's keys changed";
    EXPECT_EQ(file_mode(wallet.path()), 0600u);
    const std::int64_t node_after = wallet.node_next_nonce();
    const std::int64_t file_nonce = std::stoll(wallet_field(text, "next_nonce"));
    ASSERT_TRUE(node_after == nonce || node_after == nonce + 1);
    ASSERT_TRUE(file_nonce == node_after || (file_nonce == nonce && node_after == nonce + 1))
        << "file next_nonce " << file_nonce << ", node " << node_after;
    EXPECT_TRUE(is_written_wallet(text, file_nonce));
    const ProcessResult shown = wallet.run({"show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    if (node_after == nonce + 1) {
      EXPECT_TRUE(journal_holds(journal, wallet.address(), nonce)) << "accepted nonce " << nonce << " is not journaled";
    }

    if (r.status == 0) {
      ++tally.finished;
    } else {
      ++kills;
      if (node_after == nonce) {
        ++tally.before_acceptance;
      } else if (file_nonce == nonce) {
        ++tally.accepted_unsaved;
      } else {
        ++tally.accepted_saved;
      }
    }
    if (!temp_files(wallet.dir(), FundedWallet::NAME).empty()) ++tally.temp_files_left;

    std::vector<std::string> next = send;
    if (file_nonce != node_after) {
      ++tally.nonce_recoveries;
      next.insert(next.end(), {"--nonce", std::to_string(node_after)});
    }
    started = Clock::now();
    const ProcessResult after = wallet.run(next);
    span = Clock::now() - started;
    ASSERT_EQ(after.status, 0) << "the next send failed: " << after.err;
    // A submission that reached the node just before the kill may be
    // accepted after the look above: the next send then moves past it.
    const std::int64_t used = accepted_nonce(after.out);
    EXPECT_TRUE(used == node_after || (used == node_after + 1 && file_nonce == node_after)) << used;
    if (used == node_after + 1) {
      ++tally.accepted_after_kill;
      EXPECT_TRUE(journal_holds(journal, wallet.address(), node_after))
          << "accepted nonce " << node_after << " is not journaled";
    }
    EXPECT_EQ(wallet.node_next_nonce(), used + 1);
    const std::string stored = read_file(wallet.path());
    const std::string expected = with_next_nonce(text, used + 1);
    EXPECT_TRUE(stored == expected) << wallet_summary(stored) << " is not " << wallet_summary(expected);
    EXPECT_EQ(temp_files(wallet.dir(), FundedWallet::NAME), std::vector<std::string>{});
    // Keep the mempool short on long runs.
    if (i % 100 == 99) {
      ASSERT_EQ(wallet.run({"mine"}).status, 0);
    }
  }
  std::printf(
      "[ kills    ] kills=%lu seed=%u | killed before acceptance=%lu (accepted after the kill=%lu), accepted but "
      "unsaved=%lu, after saving=%lu | sends that ended before their kill=%lu | kills leaving a temporary file=%lu | "
      "next sends with --nonce=%lu\n",
      kills, seed, tally.before_acceptance, tally.accepted_after_kill, tally.accepted_unsaved, tally.accepted_saved,
      tally.finished, tally.temp_files_left, tally.nonce_recoveries);
}

}  // namespace
}  // namespace talvorn::test_support
