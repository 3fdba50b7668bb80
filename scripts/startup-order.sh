#!/usr/bin/env bash
# Writes src/app/startup-order.txt, the functions that the wallet's short
# commands run, in the order the release link places them at the start of
# the text (lld's --symbol-ordering-file), then the read-only tables they
# read, which the link places at the start of the read-only data, in the
# window that the loader's first reads bring in. Each start pages in what it
# touches a 64 KB window at a time, and every fault costs as much as tens of
# thousands of instructions; functions scattered through a 1 MB binary cost
# a fault each, placed together a few in all.
#
# callgrind names every function that a run enters, by its mangled name.
# The commands come in the order of how often scripts run them: show first,
# then the help, then the node's short queries. A stale list costs only
# speed: a name the binary no longer has is skipped, and a function missing
# from the list lands with the rest of the text. Rerun this after a change
# to what these commands run, then rebuild (scripts/bench-startup.sh shows
# the page faults).
#
#   scripts/startup-order.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
source scripts/lib.sh
ensure_packages "${BUILD_PACKAGES[@]}" valgrind
build_preset release >/dev/null

release=$ROOT/build/release
wallet=$release/src/talvorn-wallet
provider=$release/tools/oqs_provider/libtalvorn_oqs.so
out=$ROOT/src/app/startup-order.txt

make_scratch_dir
cd "$work"
export TALVORN_LIBOQS=$provider
unset TALVORN_RPC_TOKEN TALVORN_WALLET
start_devnode "$release/tools/devnode/talvorn-devnode" --quiet --liboqs "$provider" 2>node.err ||
  { echo "the development node did not start: $(cat node.err)" >&2; exit 1; }
"$wallet" --wallet w.wallet createwallet >/dev/null
(umask 077 && echo 'order passphrase' >pass)
"$wallet" --wallet s.wallet --passphrase-file pass createwallet --encrypt >/dev/null

# The functions one run enters, sorted by name: callgrind lists them in an
# order of its own that changes from run to run, and within one command's
# set the order does not matter, only that the set lies together.
functions() {
  valgrind --tool=callgrind --demangle=no --compress-strings=no --callgrind-out-file=run.out "$@" >/dev/null 2>&1
  sed -n 's/^fn=//p' run.out | grep -v '^0x' | LC_ALL=C sort -u
}
# The read-only tables one run reads (hex digits and the like), by name:
# lackey traces every load, at the addresses where valgrind maps a
# position-independent program (0x108000 on x86-64; checked against the
# entry point, which the trace must show run).
nm -S --defined-only "$wallet" | awk 'NF == 4 && $3 ~ /^[rR]$/ {print $1, $2, $4}' >tables
base=$((0x108000))
entry=$(nm "$wallet" | awk '$3 == "_start" {print $1}')
tables() {
  valgrind --tool=lackey --trace-mem=yes --log-file=trace.out "$@" >/dev/null 2>&1
  grep -q "^I  $(printf '%08x' $((base + 0x$entry)))," trace.out ||
    { echo "valgrind did not map the wallet at $(printf '%#x' $base)" >&2; exit 1; }
  awk -v base=$base '/^ [LSM] / {split($2, a, ","); print strtonum("0x" a[1]) - base}' trace.out | sort -n -u |
    awk 'NR == FNR {start[NR] = strtonum("0x" $1); size[NR] = strtonum("0x" $2); name[NR] = $3; n = NR; next}
      { for (i = 1; i <= n; ++i) if ($1 >= start[i] && $1 < start[i] + size[i]) { print name[i]; break } }' tables -
}
# Runs one of the two on each command laid out.
each_command() {
  "$@" "$wallet" --wallet w.wallet show
  "$@" "$wallet" --wallet s.wallet show
  "$@" "$wallet" --help
  "$@" "$wallet" --wallet w.wallet --rpc-port "$port" getinfo
  "$@" "$wallet" --wallet w.wallet --rpc-port "$port" balance
}
{
  # The entry point and the start files' constructor, which run before
  # anything that callgrind names.
  echo _start
  echo frame_dummy
  each_command functions
} | awk '!seen[$0]++' >names
each_command tables | awk '!seen[$0]++' >table_names

# Nettle picks each routine's variant for the processor at start, and
# valgrind's emulated processor can get another than the real one: a listed
# variant brings its siblings (_nettle_memxor_sse2 brings
# _nettle_memxor_x86_64).
# Only the wallet's own functions are kept: the C library's are in its own
# object.
nm --defined-only "$wallet" | awk '$2 ~ /^[tTwW]$/ {print $3}' | sort -u >symbols
while read -r name; do
  echo "$name"
  if [[ $name =~ ^(_nettle_.+_)[^_]+$ ]]; then
    grep "^${BASH_REMATCH[1]}" symbols || true
  fi
done <names | awk 'NR == FNR {defined[$0] = 1; next} defined[$0] && !seen[$0]++' symbols - >"$out"
functions=$(wc -l <"$out")
cat table_names >>"$out"
echo "$functions functions and $(wc -l <table_names) tables in ${out#"$ROOT"/}"
