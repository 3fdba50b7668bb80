// The payment journal's cost at 1,000, 100,000 and 1,000,000 payments (each
// a send: its submission and its acceptance, about 1.1 KB of journal):
// history whole, history --limit 10, and the reading preparetx does to find
// the nonces that unsettled payments hold. Each reports the peak resident
// memory of its run beside the time. The journals are written once into
// TMPDIR (or /tmp) and kept for later runs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/payments.h"
#include "app/wallet_client.h"
#include "bench_wallet.h"
#include "common/address.h"
#include "common/fd.h"
#include "storage/journal_format.h"
#include "storage/payment_journal.h"
#include "storage/wallet_format.h"

namespace talvorn {
namespace {

std::string hex64(std::uint64_t n, char pad) {
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
  return std::string(48, pad) + text;
}

// The wallet file and its journal of payments sends, made once.
std::string wallet_with(std::int64_t payments) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir =
      std::string(tmp != nullptr ? tmp : "/tmp") + "/talvorn-journal-bench-" + std::to_string(payments);
  const std::string wallet = dir + "/w";
  const std::string journal = journal_path_for(wallet);
  struct stat st;
  if (::stat(journal.c_str(), &st) == 0) return wallet;
  ::mkdir(dir.c_str(), 0700);
  const WalletRecord record = bench::record(payments + 1);
  (void)WalletStore(wallet).save(record);
  const std::string partial = journal + ".partial";
  const Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  std::string text;
  for (std::int64_t nonce = 1; nonce <= payments; ++nonce) {
    const std::string hash = hex64(static_cast<std::uint64_t>(nonce), 'c');
    const std::string txid = hex64(static_cast<std::uint64_t>(nonce), 'd');
    JournalEntry entry{"2026-12-16T00:44:29Z", JournalEvent::SUBMITTING, {}};
    entry.fields = {{"from", record.address},         {"to", std::string(128, 'e')}, {"amount", "1200"}, {"fee", "10"},
                    {"nonce", std::to_string(nonce)}, {"sign_hash", hash},           {"txid", txid}};
    text += format_journal_line(entry) + "\n";
    entry.event = JournalEvent::ACCEPTED;
    entry.fields["reply"] = "accepted txid=" + txid + " nonce=" + std::to_string(nonce) + " mempool=1";
    text += format_journal_line(entry) + "\n";
    if (text.size() > (std::size_t{8} << 20)) {
      write_all(fd.get(), text, partial);
      text.clear();
    }
  }
  write_all(fd.get(), text, partial);
  ::rename(partial.c_str(), journal.c_str());
  return wallet;
}

// The peak resident memory from here on: what earlier benchmarks freed is
// given back, then the kernel's high-water mark is reset.
void reset_peak() {
  malloc_trim(0);
  const Fd fd(::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC));
  if (fd.valid()) (void)!::write(fd.get(), "5", 1);
}

double peak_mib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib / 1024;
}

// As the program runs history: every line into one text, with a node that
// does not answer (no port listens), so that the journal alone is timed.
void run_history(benchmark::State& state, std::optional<std::int64_t> limit) {
  const std::string path = wallet_with(state.range(0));
  reset_peak();
  std::size_t lines = 0;
  for (auto _ : state) {
    TextRpcClient rpc("127.0.0.1", 1);
    WalletStore store(path);
    WalletClient client(rpc, store);
    std::string text;
    lines = 0;
    client.history(limit, [&](std::string&& line) {
      if (!text.empty()) text += '\n';
      text += line;
      ++lines;
    });
    benchmark::DoNotOptimize(text);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["peak_MiB"] = peak_mib();
}

void BM_History(benchmark::State& state) { run_history(state, std::nullopt); }
void BM_HistoryLimit10(benchmark::State& state) { run_history(state, 10); }

// What preparetx reads: every line, holding only the payments at or after
// the wallet's next nonce (here: none, every payment settled).
void BM_PreparetxJournal(benchmark::State& state) {
  const std::string path = wallet_with(state.range(0));
  const WalletRecord wallet = WalletStore(path).load_public();
  reset_peak();
  for (auto _ : state) {
    NonceHolders holders(wallet.address, wallet.next_nonce);
    PaymentJournal(journal_path_for(path)).scan(JournalOrder::OLDEST_FIRST, [&](JournalEntry&& entry, std::uint64_t) {
      holders.add(entry);
      return true;
    });
    benchmark::DoNotOptimize(holders.after());
  }
  state.counters["peak_MiB"] = peak_mib();
}

BENCHMARK(BM_History)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistoryLimit10)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreparetxJournal)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace talvorn
