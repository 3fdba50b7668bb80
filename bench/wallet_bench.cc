// The in-process work of one wallet run: reading a wallet file (which
// recomputes the address), writing one, handling a node reply, and opening a
// sealed key with the parameters new wallets get (aim: about half a second,
// 192 MiB). Process start-up is measured separately with
// scripts/bench-startup.sh.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_wallet.h"
#include "common/address.h"
#include "rpc/parse_kv.h"
#include "rpc/utf8.h"
#include "storage/key_sealing.h"
#include "storage/wallet_format.h"

namespace talvorn {
namespace {

using bench::public_key_hex;
using bench::record;

void BM_DeriveAddress(benchmark::State& state) {
  const std::string pub = public_key_hex();
  for (auto _ : state) benchmark::DoNotOptimize(derive_address(pub));
}
BENCHMARK(BM_DeriveAddress);

void BM_ParseWallet(benchmark::State& state) {
  const std::string text(format_wallet(record()).str());
  for (auto _ : state) benchmark::DoNotOptimize(parse_wallet(text));
}
BENCHMARK(BM_ParseWallet);

void BM_FormatWallet(benchmark::State& state) {
  const WalletRecord r = record();
  for (auto _ : state) benchmark::DoNotOptimize(format_wallet(r));
}
BENCHMARK(BM_FormatWallet);

void BM_ReplyHandling(benchmark::State& state) {
  const std::string reply = "sign_hash=" + std::string(64, 'c') + " txid=" + std::string(64, 'd') + " nonce=7\n";
  for (auto _ : state) benchmark::DoNotOptimize(parse_kv(first_line(utf8_replace_invalid(reply))));
}
BENCHMARK(BM_ReplyHandling);

// Wall and process CPU time: on a shared machine the two differ, and the CPU
// time is the better guide to an idle one.
void BM_UnsealPrivateKey(benchmark::State& state) {
  WalletRecord sealed = record();
  sealed.sealed = seal_private_key(sealed, sealed.private_key, SecretString("bench passphrase"));
  sealed.private_key.clear();
  const SecretString passphrase("bench passphrase");
  for (auto _ : state) benchmark::DoNotOptimize(unseal_private_key(sealed, passphrase));
}
BENCHMARK(BM_UnsealPrivateKey)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace talvorn
