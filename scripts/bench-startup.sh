#!/usr/bin/env bash
# Times whole wallet processes against /bin/true with hyperfine: start-up is
# the wallet's hot path, since scripts run it once per action.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
source scripts/lib.sh
ensure_packages "${BUILD_PACKAGES[@]}" hyperfine
build_preset release >/dev/null

wallet=$ROOT/build/release/src/talvorn-wallet
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TALVORN_LIBOQS=$ROOT/build/release/tools/oqs_provider/libtalvorn_oqs.so
"$wallet" --wallet "$work/w.wallet" createwallet >/dev/null

hyperfine -N --warmup 20 --runs "${RUNS:-300}" \
  -n true '/bin/true' \
  -n help "$wallet --help" \
  -n show "$wallet --wallet $work/w.wallet show" \
  -n createwallet "$wallet --wallet $work/w.wallet createwallet --force"
