#!/usr/bin/env bash
# The wallet's main job in one go: build, start a local development node on a
# free port, create two wallets, mine to the first, name the second in the
# first's address book and send to it, mine the transaction, wait for it,
# show both balances and both sides of the payment, sign a message and check
# it, seal the second wallet and pay through its signing agent, stop the node.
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
step "label BOB bob  (alice)"; alice label "$bob_address" bob
step "send @bob 1200 (alice)"; alice send @bob 1200 | tee "$work/sent"
txid=$(grep -o 'txid=[0-9a-f]*' "$work/sent" | cut -d= -f2)
step "mine           (alice)"; alice mine
step "waittx TXID    (alice)"; alice waittx "$txid"
step "balance        (alice)"; alice balance
step "balance @bob   (alice)"; alice balance @bob
step "history        (alice)"; alice history
step "history        (bob)"; bob history
step "show           (alice)"; alice show
step "signmessage TEXT (alice)"; alice signmessage "alice controls this address" >"$work/proof"
sed -n 1,6p "$work/proof"; echo "…"
step "verifymessage PROOF (bob)"; bob verifymessage "$work/proof"
# A sealed wallet unlocked once: the agent signs within its limits, and
# lock wipes the key. The passphrase file stands in for the terminal here.
printf 'demo passphrase, not a real one\n' >"$work/passphrase" && chmod 600 "$work/passphrase"
alice_address=$(alice show --checksummed)
step "encryptwallet  (bob)"; bob encryptwallet --new-passphrase-file "$work/passphrase"
step "unlock --for 2m --max-total 100 (bob)"; bob --passphrase-file "$work/passphrase" unlock --for 2m --max-total 100
step "send ALICE 40 --fee 10 (bob: the agent signs, no passphrase)"; bob send --yes "$alice_address" 40 --fee 10 </dev/null
step "unlock --status (bob)"; bob unlock --status
step "lock           (bob)"; bob lock
