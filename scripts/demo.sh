#!/usr/bin/env bash
# The wallet's main job in one go: build, start a local development node on a
# free port, create two wallets, mine to the first, send from the first to
# the second, mine the transaction, show both balances, stop the node.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
source scripts/lib.sh

ensure_packages "${BUILD_PACKAGES[@]}"
echo "building (release preset)..."
build_preset release >/dev/null

build=$ROOT/build/release
wallet=$build/src/talvorn-wallet
node=$build/tools/devnode/talvorn-devnode
provider=$build/tools/oqs_provider/libtalvorn_oqs.so
[[ -n ${TALVORN_LIBOQS:-} ]] || export TALVORN_LIBOQS=$provider

make_scratch_dir

start_devnode "$node" --quiet --state "$work/chain.state" 2>"$work/node.log" ||
  { echo "the development node did not start: $(cat "$work/node.log")" >&2; exit 1; }
echo "devnode listening on 127.0.0.1:$port"

alice() { "$wallet" --wallet "$work/alice.wallet" --rpc-port "$port" "$@"; }
bob() { "$wallet" --wallet "$work/bob.wallet" --rpc-port "$port" "$@"; }
step() { printf '\n$ talvorn-wallet %s\n' "$*"; }

step "createwallet   (alice)"; alice createwallet
step "createwallet   (bob)"; bob createwallet
bob_address=$(bob show --checksummed)  # the checksummed form, as bob would hand it out

step "getinfo"; alice getinfo
step "mine           (alice)"; alice mine
step "balance        (alice)"; alice balance
step "fee"; alice fee
step "send BOB 1200  (alice)"; alice send "$bob_address" 1200
step "mine           (alice)"; alice mine
step "balance        (alice)"; alice balance
step "balance        (bob)"; bob balance
step "show           (alice)"; alice show
