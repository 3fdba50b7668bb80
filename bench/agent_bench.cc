// A sealed wallet's send through its unlocked signing agent beside a plain
// wallet's send, each one run of the wallet against the development node
// (wall time: the work is in child processes), and the agent's resident
// memory after unlock and after its signatures. The goals: the agent's
// send within 1.5x of the plain one (no key derivation is left in it), and
// the agent at most 16 MiB resident. Each send pays 1 at the minimum fee;
// both wallets run through setsid, without a terminal, as the tests do.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "support/built_programs.h"
#include "support/unlocked_agent.h"

namespace talvorn {
namespace {

using test_support::FundedWallet;
using test_support::ProcessResult;
using test_support::run_detached;
using test_support::UnlockedAgent;

// A /proc/PID/status line's value in kB ("VmRSS:	  5120 kB"), or -1.
double status_kib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1));
  }
  return -1;
}

struct AgentMemory {
  double rss_kib = -1;
  double hwm_kib = -1;
  // Of the resident pages: the heap's and the stack's, and the mapped
  // files' (the program, the C library, liboqs).
  double anon_kib = -1;
  double file_kib = -1;
};

AgentMemory memory_of(pid_t pid) {
  return {status_kib(pid, "VmRSS"), status_kib(pid, "VmHWM"), status_kib(pid, "RssAnon"), status_kib(pid, "RssFile")};
}

// The two wallets, each with its own node, made once: the sealed one
// unlocked for the whole run.
struct Wallets {
  FundedWallet plain;
  FundedWallet sealed;
  std::unique_ptr<UnlockedAgent> agent;
  AgentMemory after_unlock;

  Wallets() {
    test_support::seal_wallet(sealed);
    agent = std::make_unique<UnlockedAgent>(sealed, std::vector<std::string>{"--for", "1h"});
    if (agent->unlocked().status == 0) after_unlock = memory_of(agent->pid());
  }
};

// Null, with the reason in state, where the wallets cannot be made.
Wallets* wallets(benchmark::State& state) {
  if (const char* why = test_support::missing_provider_or_node()) {
    state.SkipWithError(why);
    return nullptr;
  }
  static Wallets made;
  if (made.agent->unlocked().status != 0) {
    state.SkipWithError(("unlock failed: " + made.agent->unlocked().err).c_str());
    return nullptr;
  }
  return &made;
}

// One send of 1; false (with the reason in state) when it failed.
bool paid(benchmark::State& state, const FundedWallet& w) {
  const ProcessResult r = run_detached(w, {"send", "--fee", "10", w.recipient(), "1"});
  if (r.status == 0) return true;
  state.SkipWithError(("send failed: " + r.err).c_str());
  return false;
}

void agent_counters(benchmark::State& state, const Wallets& w) {
  const AgentMemory now = memory_of(w.agent->pid());
  state.counters["agent_rss_unlocked_MiB"] = w.after_unlock.rss_kib / 1024;
  state.counters["agent_hwm_unlocked_MiB"] = w.after_unlock.hwm_kib / 1024;
  state.counters["agent_rss_signed_MiB"] = now.rss_kib / 1024;
  state.counters["agent_hwm_signed_MiB"] = now.hwm_kib / 1024;
  state.counters["agent_anon_signed_MiB"] = now.anon_kib / 1024;
  state.counters["agent_file_signed_MiB"] = now.file_kib / 1024;
}

void BM_PlainSend(benchmark::State& state) {
  Wallets* w = wallets(state);
  if (w == nullptr) return;
  for (auto _ : state) {
    if (!paid(state, w->plain)) break;
  }
}
BENCHMARK(BM_PlainSend)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AgentSend(benchmark::State& state) {
  Wallets* w = wallets(state);
  if (w == nullptr) return;
  for (auto _ : state) {
    if (!paid(state, w->sealed)) break;
  }
  agent_counters(state, *w);
}
BENCHMARK(BM_AgentSend)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// The two in turn, so that a machine whose load changes during the run
// weighs on both alike; the time is the agent's send, the counters give
// the plain one's and the ratio.
void BM_AgentOverPlain(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Wallets* w = wallets(state);
  if (w == nullptr) return;
  Clock::duration plain{};
  Clock::duration agent{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!paid(state, w->plain)) break;
    const Clock::time_point between = Clock::now();
    if (!paid(state, w->sealed)) break;
    const Clock::time_point end = Clock::now();
    plain += between - start;
    agent += end - between;
    state.SetIterationTime(std::chrono::duration<double>(end - between).count());
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["plain_ms"] = ms(plain);
  state.counters["agent_ms"] = ms(agent);
  state.counters["agent_over_plain"] = ms(agent) / ms(plain);
  agent_counters(state, *w);
}
BENCHMARK(BM_AgentOverPlain)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvorn
