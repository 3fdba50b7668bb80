// The development node's state log at 1, 10,000 and 100,000 blocks: a mine
// and an accepted transfer (each one synced record appended to the state
// file), listtransfers for one address, and the start (reading the log).
// Each chain is written once into TMPDIR (or /tmp) and copied for every
// run, since the runs append to it. The counters give the state file's
// size and the memory the loaded chain holds (the heap in use before and
// after the start).
//
// Every block holds one transfer from the miner M, which is also the
// sender of the measured transfers; every 100th block's transfer goes to P,
// the address whose listing is measured (1,000 transfers at 100,000
// blocks: one whole reply).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/address.h"
#include "common/constants.h"
#include "common/hex.h"
#include "devnode/chain.h"
#include "devnode/request_handler.h"
#include "devnode/state_file.h"
#include "devnode/state_log.h"
#include "devnode/state_log_format.h"

namespace talvorn::devnode {
namespace {

const Policy POLICY{10, std::int64_t{1} << 40};
const std::string P(128, 'e');

struct Key {
  std::string pubkey, address;
};

const Key& miner_key() {
  static const Key key = [] {
    std::vector<std::uint8_t> bytes(ML_DSA_87_PK_BYTES);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    Key k{hex_encode(bytes), ""};
    k.address = derive_address(k.pubkey);
    return k;
  }();
  return key;
}

std::string other_address(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "%016x", n);
  return std::string(112, 'c') + text;
}

std::string txid_of(std::int64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
  return std::string(48, 'd') + text;
}

// The state file of a chain of blocks blocks, written once.
std::string chain_file(std::int64_t blocks) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string path =
      std::string(tmp != nullptr ? tmp : "/tmp") + "/talvorn-devnode-bench-" + std::to_string(blocks) + ".state";
  if (std::filesystem::exists(path)) return path;
  const std::string& m = miner_key().address;
  Ledger ledger(POLICY);
  ledger.mine(m);
  for (std::int64_t height = 2; height <= blocks; ++height) {
    const std::string to = height % 100 == 0 ? P : other_address(static_cast<int>(height % 5000));
    ledger.admit({txid_of(height), m, to, 1200, 10, height - 1});
    ledger.mine(m);
  }
  std::ofstream(path + ".partial", std::ios::binary) << format_state_log(ledger);
  std::filesystem::rename(path + ".partial", path);
  return path;
}

// The heap's bytes in use, the large blocks that malloc maps on their own
// included: what the loaded chain holds, apart from pages that freed memory
// left behind.
std::size_t heap_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A node's chain and handler on a fresh copy of the chain's state file, as
// node.cc opens them.
struct Node {
  explicit Node(std::int64_t blocks) {
    const std::string base = chain_file(blocks);
    path = base + ".run";
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    disk_bytes = std::filesystem::file_size(path);
    const std::size_t before = heap_bytes();
    StoredChain stored = read_state_file(path, POLICY);
    auto log = std::make_shared<StateLog>(path, stored.whole_bytes);
    chain = std::make_unique<Chain>(std::move(stored.ledger), [log](const Change& change) {
      log->append(change.accepted != nullptr ? transfer_record(*change.accepted) : block_record(*change.mined));
    });
    memory_bytes = heap_bytes() - before;
    handler = std::make_unique<RequestHandler>(
        *chain, [](std::string_view, std::string_view, std::string_view) { return true; }, HandlerConfig{});
    next_nonce = chain->read([](const Ledger& l) { return l.account(miner_key().address).next_nonce; });
  }
  ~Node() { std::filesystem::remove(path); }

  void counters(benchmark::State& state) const {
    state.counters["disk_MB"] = static_cast<double>(disk_bytes) / 1e6;
    state.counters["memory_MB"] = static_cast<double>(memory_bytes) / 1e6;
    state.counters["memory_per_disk"] = static_cast<double>(memory_bytes) / static_cast<double>(disk_bytes);
  }

  std::string path;
  std::uintmax_t disk_bytes = 0;
  std::size_t memory_bytes = 0;
  std::unique_ptr<Chain> chain;
  std::unique_ptr<RequestHandler> handler;
  std::int64_t next_nonce = 1;
};

void expect(benchmark::State& state, const Reply& reply, std::string_view prefix) {
  if (!reply.line.starts_with(prefix)) state.SkipWithError(reply.line.c_str());
}

void BM_Mine(benchmark::State& state) {
  Node node(state.range(0));
  const std::string request = "mine " + miner_key().address;
  for (auto _ : state) expect(state, node.handler->handle(request), "mined ");
  node.counters(state);
}

void BM_AcceptedTransfer(benchmark::State& state) {
  Node node(state.range(0));
  const Key& m = miner_key();
  const std::string signature(2 * ML_DSA_87_SIG_BYTES, 'a');
  for (auto _ : state) {
    const std::string request = "sendtx_signed_hash " + m.address + " " + m.pubkey + " " + P + " 1 10 " +
                                std::to_string(node.next_nonce++) + " " + signature;
    expect(state, node.handler->handle(request), "accepted ");
  }
  node.counters(state);
}

void BM_ListTransfers(benchmark::State& state) {
  Node node(state.range(0));
  const std::string request = "listtransfers " + (state.range(1) == 0 ? P : miner_key().address);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Reply reply = node.handler->handle(request);
    expect(state, reply, "transfers=");
    bytes = reply.line.size();
  }
  state.counters["reply_KB"] = static_cast<double>(bytes) / 1e3;
}

void BM_Start(benchmark::State& state) {
  const std::string path = chain_file(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(read_state_file(path, POLICY).ledger.height());
}

BENCHMARK(BM_Mine)->Arg(1)->Arg(10000)->Arg(100000)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AcceptedTransfer)->Arg(1)->Arg(10000)->Arg(100000)->Iterations(300)->Unit(benchmark::kMicrosecond);
// 0: P, 1,000 transfers, one whole reply; 1: M, the first 1,000 of 100,000.
BENCHMARK(BM_ListTransfers)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Start)->Arg(1)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvorn::devnode
