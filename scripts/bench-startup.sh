#!/usr/bin/env bash
# Times whole wallet processes against /bin/true with hyperfine (start-up is
# the wallet's hot path: scripts run it once per action), beside a plain C
# program that does what answering show and balance needs (bench/floor.c);
# counts the instructions of a run with callgrind,
# which a busy machine does not disturb; measures the development node's
# requests per second for 1, 4 and 16 clients; and writes docs/PERFORMANCE.md
# (its journal section and its section on the development node's chain as
# they stand: bench/journal_bench.cc and bench/devnode_bench.cc measure those).
#
#   scripts/bench-startup.sh          RUNS=100 scripts/bench-startup.sh
#   REALTIME=1 scripts/bench-startup.sh   (as root: hyperfine under SCHED_FIFO,
#                                          for a machine that other work keeps busy)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
source scripts/lib.sh
ensure_packages "${BUILD_PACKAGES[@]}" hyperfine valgrind
build_preset release >/dev/null

release=$ROOT/build/release
wallet=$release/src/talvorn-wallet
floor=$release/bench/talvorn_floor
load=$release/bench/talvorn_devnode_load
provider=$release/tools/oqs_provider/libtalvorn_oqs.so
runs=${RUNS:-300}
out=$ROOT/docs/PERFORMANCE.md

make_scratch_dir
cd "$work"
export TALVORN_LIBOQS=$provider
unset TALVORN_RPC_TOKEN

# The node, on a free port, in memory.
start_devnode "$release/tools/devnode/talvorn-devnode" --quiet --liboqs "$provider" 2>node.err ||
  { echo "the development node did not start: $(cat node.err)" >&2; exit 1; }

# w.wallet for the wallet and its floor, r for the recipient; the sender
# gets one block reward.
"$wallet" --wallet w.wallet createwallet >/dev/null
"$wallet" --wallet r.wallet createwallet >/dev/null
# s.wallet: a sealed wallet, which show reads without opening its key.
(umask 077 && echo 'bench passphrase' >pass)
"$wallet" --wallet s.wallet --passphrase-file pass createwallet --encrypt >/dev/null
"$wallet" --wallet w.wallet --rpc-port "$port" mine >/dev/null
to=$("$wallet" --wallet r.wallet show | sed 's/.* address=\([0-9a-f]*\) .*/\1/')

priority=()
conditions="normal priority"
if [[ ${REALTIME:-0} == 1 ]]; then
  priority=(chrt -f 50)
  conditions="hyperfine and the commands under SCHED_FIFO priority 50 (\`REALTIME=1\`)"
fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Interleaved rounds: each round times every command in turn, so that a
# machine that slows down for a while slows the wallet and its floor alike.
# Each round starts one command further on: whatever runs just after the
# sends pays for the node's and the disk's work that they leave behind (a
# millisecond on this machine), and no command should always be the one.
commands=(
  true '/bin/true'
  help "$wallet --help"
  show "$wallet --wallet w.wallet show"
  "show sealed" "$wallet --wallet s.wallet show"
  "floor show" "$floor show w.wallet"
  balance "$wallet --wallet w.wallet --rpc-port $port balance"
  "floor balance" "$floor balance w.wallet $port"
  createwallet "$wallet --wallet c.wallet createwallet --force"
  send "$wallet --wallet w.wallet --rpc-port $port send $to 1 --fee 10"
)
count=$((${#commands[@]} / 2))
rounds=${ROUNDS:-10}
per_round=$(((runs + rounds - 1) / rounds))
for ((round = 1; round <= rounds; ++round)); do
  named=()
  for ((k = 0; k < count; ++k)); do
    i=$(((k + round - 1) % count * 2))
    named+=(-n "${commands[i]}" "${commands[i + 1]}")
  done
  # createwallet --force keeps every wallet it replaces: the kept copies are
  # removed between runs (untimed), so that each run finds the same names.
  "${priority[@]}" hyperfine -N --warmup 5 --runs "$per_round" --export-csv "round$round.csv" --style none \
    --prepare "find . -maxdepth 1 -name c.wallet.replaced-* -delete" "${named[@]}"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
# One row per command over all rounds: the mean of the rounds' means (equal
# run counts), the spread of every run (within and between rounds), and the
# median of the rounds' medians.
awk -F, 'FNR == 1 { if (NR == 1) print; next }
  { if (!($1 in n)) order[++names] = $1
    n[$1]++; m[$1] += $2; ss[$1] += $3 * $3 + $2 * $2; med[$1, n[$1]] = $4 }
  END {
    for (k = 1; k <= names; ++k) {
      c = order[k]; mean = m[c] / n[c]; sd = sqrt(ss[c] / n[c] - mean * mean)
      for (i = 1; i <= n[c]; ++i) v[i] = med[c, i]
      for (i = 1; i <= n[c]; ++i) for (j = i + 1; j <= n[c]; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      mid = n[c] % 2 ? v[(n[c] + 1) / 2] : (v[n[c] / 2] + v[n[c] / 2 + 1]) / 2
      printf "%s,%.9f,%.9f,%.9f\n", c, mean, sd, mid
    }
  }' round*.csv >times.csv

# Instructions of one run (user space, the loader included).
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
ir_true=$(instructions /bin/true)
ir_help=$(instructions "$wallet" --help)
ir_show=$(instructions "$wallet" --wallet w.wallet show)
ir_show_sealed=$(instructions "$wallet" --wallet s.wallet show)
ir_floor=$(instructions "$floor" show w.wallet)
ir_balance=$(instructions "$wallet" --wallet w.wallet --rpc-port "$port" balance)
ir_floor_balance=$(instructions "$floor" balance w.wallet "$port")
relocations() { LD_DEBUG=statistics "$@" 2>&1 >/dev/null | sed -n 's/.* number of relocations: \([0-9]*\)$/\1/p' | head -n1; }
rel_true=$(relocations /bin/true)
rel_show=$(relocations "$wallet" --wallet w.wallet show)
# Page faults of one run: on a virtual machine each costs tens of microseconds.
faults() {
  if command -v perf >/dev/null; then
    perf stat -x, -e minor-faults -r 20 "$@" 2>&1 >/dev/null | awk -F, '/minor-faults/ {print $1}'
  else
    echo "not measured (no perf)"
  fi
}
pf_true=$(faults /bin/true)
pf_show=$(faults "$wallet" --wallet w.wallet show)
pf_floor=$(faults "$floor" show w.wallet)
libraries=$(ldd "$wallet" | awk '$1 !~ /vdso/ {print $1}' | paste -sd' ')

rps=()
for clients in 1 4 16; do
  rps+=("$("$load" "$port" "$clients" 3 | sed 's/.*rps=//')")
done

# command,mean,stddev,median,user,system,min,max (seconds) -> table rows.
rows=$(awk -F, 'NR == 1 { next }
  { name[NR] = $1; mean[NR] = $2; sd[NR] = $3; med[NR] = $4; if ($1 == "true") { t = $2; tm = $4 } }
  END {
    for (i = 2; i <= NR; ++i)
      printf "| %s | %.0f ± %.0f | %.0f | %.2f | %.2f |\n", name[i], mean[i] * 1e6, sd[i] * 1e6, med[i] * 1e6,
             mean[i] / t, med[i] / tm
  }' times.csv)
# ratio NAME [BASE]: NAME's mean over BASE's (default /bin/true).
ratio() {
  awk -F, -v n="$1" -v b="${2:-true}" 'NR > 1 && $1 == b { t = $2 } NR > 1 && $1 == n { m = $2 } END { printf "%.2f", m / t }' times.csv
}

mkdir -p "$(dirname "$out")"
cat >"$out" <<EOF
# Performance

Written by \`scripts/bench-startup.sh\` (release preset). Every wallet action
is one process, so start-up is the hot path. Wall-clock figures depend on
the machine and on what else runs on it; instruction counts do not.

## This run

$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)),
Linux $(uname -r); load average $load_before before the timings, $load_after after;
$conditions.

| Command | Mean ± σ (µs) | Median (µs) | × /bin/true (mean) | × /bin/true (median) |
|---|---|---|---|---|
$rows

$rounds interleaved hyperfine rounds of $per_round timed runs of each command (after 5
warm-up runs each; each round starts one command further on), without a shell (\`-N\`). \`show\` is **$(ratio show)×** \`/bin/true\`, and $(ratio show "floor show")× its C
floor (which is itself $(ratio "floor show")× \`/bin/true\`); \`balance\` (against the
development node) is $(ratio balance "floor balance")× its floor; \`createwallet\` is
$(ratio createwallet)× \`/bin/true\` and \`send\` (with \`--fee\`) $(ratio send)×, which have no
floor: their time is the key's, the node's and the disk's.
The floor (\`bench/floor.c\`, run by \`tests/floor_test.cc\` against the development
node) does what answering \`show\` and \`balance\` needs: the wallet file read
whole, its public lines checked and its address recomputed with Nettle's
SHA3-512, and for \`balance\` one loopback connection, after asking the kernel
who holds the node's end of it. Nothing else: no command line, no checks
beyond what the work needs. The file holds the private key, so the floor
keeps its text as any wallet must: core dumps off before the file is read,
the text locked as it is mapped and wiped before it is unmapped.

Instructions of one run (callgrind, user space, the dynamic loader included):
\`/bin/true\` $ir_true, \`talvorn-wallet --help\` $ir_help, \`show\` $ir_show (on a sealed wallet
$ir_show_sealed), its floor $ir_floor; \`balance\` $ir_balance, its floor $ir_floor_balance.
Symbol relocations at start (\`LD_DEBUG=statistics\`): \`/bin/true\` $rel_true,
\`show\` $rel_show. Page faults of one run: \`/bin/true\` $pf_true, \`show\` $pf_show, its floor $pf_floor.
Shared objects the wallet loads: $libraries.

The development node (\`bench/devnode_load.cc\`: each client sends
\`getinfo\` on a new connection per request, as the wallet does, for 3 s):

| Clients | Requests per second |
|---|---|
| 1 | ${rps[0]} |
| 4 | ${rps[1]} |
| 16 | ${rps[2]} |

## Where a short command's time goes

\`/bin/true\` is the floor of any dynamically linked program: \`execve\`, the
loader mapping and relocating the C library, and exit. What \`show\` adds on
top of it, and what was done about each part:

- **Nettle as a shared object.** Loading \`libnettle.so.8\` cost a mapping and
  about 470 symbol relocations (its own data and GOT entries, each a hash
  lookup through every loaded object): some 330,000 instructions, more loader
  work than the C library itself. Nettle is now linked in from its archive
  (\`libnettle.a\`, from nettle-dev); the loader handles the wallet, the C
  library and nothing else.
- **Reading the wallet file.** The file is some 15 KB, nearly all hex. Lines
  were found with \`find_first_of("\\r\\n")\`, which libstdc++ runs as one
  \`memchr\` call per byte (370,000 instructions); now \`memchr\` finds the
  next LF and the next CR directly. The ASCII check went from a byte loop to
  eight bytes at a time, and the hex digits of the public key from a
  branching check, run twice, to one table lookup per digit (together another
  170,000 instructions). What remains is SHA3-512 over the public key (about
  230,000 instructions in Nettle's assembly), which recomputes the address
  from the key at every load, and is the point of the check.
- **Page faults.** On a virtual machine a page fault costs tens of
  microseconds (a program that touches 100 fresh pages runs about 1.7 ms
  longer here), as much as tens of thousands of instructions. The bounded
  file reader started with a 64 KB buffer, zeroed and later wiped: 10 page
  faults for a 15 KB file. It now starts at the file's size and one byte
  more. \`show\` no longer arms the RPC guard, whose lower-case copy of the
  private key was another 10 KB to fill and wipe for a command that sends
  nothing. The wallet is linked with \`--gc-sections\`, which leaves unused
  code out of the text that a start pages in. What remains over \`/bin/true\` is
  the wallet's own text and data (PIE relocations write three pages), and
  the heap that holds the file and the record read from it.
- **Secret pages and the word list.** Keeping secrets out of swap and
  cores cost \`show\` 1.32× its floor for a while (84 page faults against 74
  before). Most of it was the recovery phrase's word list, compiled in as
  2,048 pointers: 2,048 relocations written into ten pages of
  \`.data.rel.ro\` at every start of every command. The words now sit in
  fixed 9-byte slots in \`.rodata\`, which need no relocation (76 faults).
  Each page of secret memory is mapped with \`MAP_LOCKED\` in one call
  (an \`mlock\` drains every CPU's page lists first; unmapping unlocks, so
  no \`munlock\`), and the file reader maps its buffer once, at the file's
  size, instead of an empty one first: two secret mappings per \`show\`
  where there were four, 58 system calls where there were 73.
- **The floor.** A C or C++ program that does nothing, linked as the wallet
  is, starts in about the time of \`/bin/true\` (a C++ one with static
  libstdc++ some 50 µs later, for the exception pool's \`malloc\` and a
  larger binary): the ratio is all work. On this virtual machine a page
  fault costs 10 to 20 µs (a program that touches 40 fresh pages runs about
  0.4 ms longer), as much as 50,000 instructions, and the C floor of
  \`show\` (read 15 KB, decode 2,592 bytes of hex, SHA3-512, print) needs
  about 11 faults more than \`/bin/true\`: its buffers, the text of Nettle
  and of the libc functions it calls, and its own text and data.
- **Back at the floor (from 1.37× its instructions).** The hardening of the
  wallet file and the node's socket had taken \`show\` to 687,000
  instructions against 502,000 for its floor. Where they went, and what was
  done: the command table (80,000, with another 25,000 to copy it and 16,000
  to free it) was built from owning strings, about 120 small allocations at
  every start; names and help texts are now views of the literals, and the
  few texts made at run time are kept by the parser definition. The public
  key's 5,184 hex digits were checked in one pass and decoded in another
  (29,000 and 41,000); one pass now decodes and checks, with tables that put
  each digit in its place in the byte (22,000). Secret buffers were wiped
  twice, by their holder and again by the locked allocator that frees them
  (valgrind counts \`rep stosb\` per byte: 25,000 each time for the file text
  and 10,000 for the key); the allocator's wipe is now the only one, and a
  holder wipes only text short enough to sit inside the string object.
  \`show\` is now 551,000 instructions, 1.10× its floor.
- **Less of the same work (December 2026).** \`show\` no longer
  copies a private key it never uses into a second locked buffer (its
  record leaves the key in the file's text, which is wiped), hashes the
  public key as it decodes it, a few SHA3 blocks at a time on the stack
  rather than whole on the heap, and checks the file for bytes above 0x7f
  with one OR that the compiler runs 16 bytes at a time (13,000
  instructions to 4,900): 553,000 to 508,000-511,000 instructions. The floor
  stopped copying the key too, and its \`show\` went from 501,860 to
  475,015: the ratio is 1.07× to 1.08× where it was 1.10×. In wall time
  \`show\` stays 1.2× to 1.3× its floor, which is now barely slower than
  \`/bin/true\`: the gap is page faults, some 14 more (the wallet's own
  text, touched in about fifteen 64 KB windows where the floor's fits in
  one, and a heap of seven pages where the floor uses static buffers), at
  12 to 20 µs each on this machine, plus some 40,000 instructions of command
  line (the next item attacks both).
  For \`send\`, the ML-DSA stand-in (\`tools/oqs_provider\`) made a private
  OpenSSL context and fetched the algorithm in every \`OQS_SIG_new\`, some
  3.4 million instructions where liboqs spends one allocation; the wallet,
  which signs and then verifies with a handle each, paid it twice. The
  stand-in now makes them once per library. The key guards searched every
  sent line for the 9,792-digit key with a naive search, and found line
  breaks with \`find_first_of\`, which calls \`memchr\` once per
  character (together about 1.1 million instructions for the two requests);
  Horspool's skips and two \`memchr\` scans now take a few thousand. A send
  maps 8 locked buffers where it mapped 13 (the early look at the wallet
  leaves the plain key unread, the guard's lower-case copy is the one the
  signer uses, wallet texts are built in one buffer), and the journal's time
  stamp no longer reads \`/etc/localtime\`. Outside the signature itself
  (whose cost varies run to run with ML-DSA's rejection sampling) a send
  is 15.8 million instructions against 13.9 million for its floor, and
  1.04× to 1.06× its floor in wall time (the means and medians of two runs),
  where it was 1.09× to 1.11×.
- **Placed together (December 2026, second round).** \`show\` touched its own
  text in fifteen 64 KB windows: the linker laid out the functions of a
  start in the order of their objects, scattered through 1 MB of wallet,
  Nettle, libsodium and libstdc++. The release build now compiles every
  function into a section of its own and links with lld, which puts the
  functions that \`show\`, \`--help\`, \`getinfo\` and \`balance\` run first, in the
  order of \`src/app/startup-order.txt\` (\`scripts/startup-order.sh\` writes it
  from callgrind's lists, each command's functions sorted by name so that
  the file is the same from run to run): three or four windows, from 77
  faults to 66. (An earlier try, with the functions of all commands in
  callgrind's own order, saved 2.) The command table became constant data:
  each sub-command's options and arguments are \`constexpr\` arrays that the
  definition views, where a vector made from a braced list had copied every
  command and allocated each option list twice (about 40 allocations, a 4.4
  KB stack frame and 15,000 instructions at every start; the arrays cost
  some 300 relocations instead). A link's target is read into a buffer that
  starts at 64 bytes and grows, where a PATH_MAX buffer on the stack took
  the first call into libc a page deeper. \`show\` is now 62 to 66 faults
  against 59 to 61 for its floor, and 495,000 to 498,000 instructions
  against 475,000 (1.04× to 1.05×). In wall time, timed alone beside its
  floor (the two alternating run by run, 3,000 runs each) it is 1.03× to
  1.06×; in the rounds above, where every command of the table runs in turn,
  1.07× to 1.11× (three runs of this script, means and medians), and the
  difference is the machine, not the wallet: whatever runs just after a
  \`send\` pays about a millisecond for the node's and the disk's work that it
  leaves, and a start whose caches the other commands have emptied pays more
  per page it touches, where the wallet still touches a few more than the
  floor (the exception pool's heap page, the public key's hex copied into
  the record, the relocated table). The goal of 1.05× in these rounds is not
  met. \`send\`, whose floor now also asks who listens on the node's port
  (below), is 1.05× its floor alternating with it run by run, and 1.06× to
  1.10× in the rounds, where a run's signature and \`fsync\`s make its time
  vary by 10 to 15%. Tried and left this round: ordering the read-only data
  the same way (valgrind's lackey lists what a run reads; 3 faults fewer, no
  time that runs could tell), \`-Os\` for the command line (more faults and
  instructions), and binding every symbol at load (40,000 more instructions,
  as below).
- **Laid out for the loader (December 2026, third round).** Of the faults
  left, the wallet's own image took 12 at each start against 9 for the
  floor's: \`.init\`, \`.fini\` and the PLT, which every start enters, sat
  after the text, 1 MB from the functions placed first; the hex tables that
  \`show\` reads had a 64 KB window of the read-only data to themselves; and
  each writable segment began part-way through a page, so the loader, which
  writes every page of them at start, wrote one more of each.
  \`src/app/startup-layout.ld\` (added to lld's own layout with \`INSERT\`)
  now opens the text with those three, at a 64 KB boundary, so that the
  start-up functions after them fill two windows rather than three;
  \`scripts/startup-order.sh\` adds the read-only tables that the commands
  read (lackey lists them) to the order file, which puts them at the start
  of the read-only data, in the window that the loader reads anyway (the
  ordering that the last round tried and left, now with the rest);
  \`-z separate-loadable-segments\` starts each segment on a page of its
  own; and the recipient check's table of wide spaces holds fixed-width
  entries instead of views, which had taken the relocated data 88 bytes
  past three pages. The wallet's own image now takes 8 faults, one fewer
  than the floor's, and \`show\` 60 to 62 in all against 60 to 61. Three
  runs of this script: \`show\` 1.03× to 1.06× its floor (means, 1.045× on
  average; medians 1.02× to 1.07×), \`send\` 1.03× to 1.07×; the run above,
  with 1,000 runs of each command (\`RUNS=1000\`), 1.05× for both. Alternating
  run by run with its floor, \`show\` is 1.03× to 1.04× where the same harness
  measured 1.05× to 1.06× before. What is left is before \`main\`: a wallet
  that exits in its first constructor is still some 95 µs slower than a
  floor that does the same, and almost all of it is the relocated data. Its
  three pages are written at every start and then made read-only (RELRO),
  where the floor has one: linked with \`-z norelro\` the gap falls to 30 µs,
  and linked at a fixed address (no relocations at all) to nothing. Both
  stay as they are: RELRO keeps the vtables and the table of global
  offsets from being overwritten, and a fixed address gives up the
  randomised one. The relocated data is the command table, the other
  tables of views, the vtables and libstdc++'s demangler (3 KB); it would
  take a table without pointers, or no demangler, to fit it in fewer
  pages. Also left: the heap (some 3 pages more than the floor's: the
  exception pool's first page, the public key's hex copied into the
  record) and 23,000 instructions, whose time runs cannot tell apart;
  and packed relative relocations (DT_RELR, with lld 16 from Debian 12,
  which writes the dependency glibc asks for): 20 KB of relocation records
  become 500 bytes, but alternating runs put the two builds within 10 µs
  of each other.
- **\`send\` and the node's socket.** The check that the node's port is held
  by the node's user read the kernel's text tables, \`/proc/net/tcp\` and
  \`/proc/net/tcp6\`, before each of the two requests. They list every
  socket of the machine, and a machine that makes many short connections
  (the wallet, the benchmark, the tests) holds thousands in TIME_WAIT: about
  14,000 rows, some 2 MB of text that the kernel formats on each read, 4 ms
  per request and 1.37× the floor's time for \`send\`. The wallet now asks
  the kernel over sock_diag netlink, as \`ss\` does, for listening sockets
  alone; the text tables are the fallback where netlink cannot be asked.
  The floor of \`send\` now also does what the wallet does beyond the
  transfer itself: it recomputes the talvorn-tx-v1 sign_hash from the
  fields, verifies its signature before submitting, and appends the
  payment to the journal with an \`fsync\`; since the second December
  round it also asks the kernel who listens on the node's port before each
  of its two connections, as any wallet must before it sends a request
  there (the wallet reads those answers into 8 KB of stack, where 16 KB
  cost two more page faults); since the January round, like the wallet, it
  asks instead, once connected, who holds the node's end of that very
  connection: one exact sock_diag query in place of two dumps, and no
  window between the look and the connection. Compare \`show\` with its floor
  first; its ratio to \`/bin/true\` is only meaningful on a quiet machine.
- **Plain links again (January 2027).** The order file, the linker
  script, lld and \`-z separate-loadable-segments\` of the two December
  rounds are gone: measured side by side they saved about 0.1 ms of a
  0.85 ms \`show\` and nothing runs could tell on \`send\`, for a list that
  went stale at every rename, two more tools and a shipped binary linked
  unlike every binary the tests ran. The release wallet is linked by the
  standard linker, as every other build is; static libstdc++, the Nettle
  and libsodium archives and \`--gc-sections\` stay. In interleaved rounds
  (10 × 200 runs of each, load average about 5) \`show\` went from 776 µs to
  828 µs against 732 µs for its floor (1.07× to 1.13×), at 505,000
  instructions against 485,000 (1.04×, as before). \`balance\` no longer
  loads the private key and lowers a copy of it to guard a line that holds
  only the address, and reads the node's reply through a chunk that is not
  zero-filled (32 KB zeroed for a one-line answer): 673,000 instructions to
  531,000, 1.05× \`show\`'s, where its floor needs 491,000. The floor is cut
  to \`show\` and \`balance\`, and the tests build and run it.
- **What was looked at and left.** libstdc++ and libgcc are linked
  statically; their only start-up work is the exception emergency pool
  (\`eh_alloc.cc\`, one \`malloc\`, about 2,500 instructions) and the
  \`system_error\` categories (about 900). No iostreams and no locale are
  pulled in, and neither libgcc_s nor libm is loaded. Binding every PLT entry
  at start (\`-Wl,-z,now\`) cost 40,000 more instructions than lazy binding,
  since a run calls few of the wallet's C library imports. \`-O2\` and
  \`-Os\` made smaller text but no fewer page faults and more instructions.
  The executable stays position-independent; a fully static one cannot load
  liboqs with \`dlopen\`.

## The payment journal at a million payments

\`bench/journal_bench.cc\` (Google Benchmark, release preset) times the
journal work of \`history\`, \`history --limit 10\` and \`preparetx\` on a wallet
whose journal holds 1,000, 100,000 and 1,000,000 payments, each a send (its
\`submitting\` and \`accepted\` lines, 1.08 GB for a million), from the page
cache, with a node that does not answer (the journal's view alone).
\`history\` collects its lines into one text as the program does before
printing; \`preparetx\`'s figure is its reading of the journal for the
nonces that unsettled payments hold. Each benchmark ran in a process of its
own, the peak resident memory measured from its start (the process's own
5.4 MiB included). 2027-01-04, 15 CPUs (AMD EPYC), load average about 2.5.

| Payments | \`history\` | \`history --limit 10\` | \`preparetx\`'s journal reading | before: \`history\` and \`preparetx\` |
|---|---|---|---|---|
| 1,000 | 3.05 ms, 6.4 MiB | 0.16 ms, 5.9 MiB | 1.12 ms, 5.4 MiB | |
| 10,000 | | | | 1.8 s |
| 30,000 | | | | 52 s |
| 100,000 | 326 ms, 66 MiB | 0.16 ms, 5.9 MiB | 112 ms, 5.5 MiB | 770 s, 362 MiB |
| 1,000,000 | 3.27 s, 277 MiB | 0.16 ms, 5.9 MiB | 1.21 s, 5.3 MiB | past the 64 MiB cap: \`history\` failed, \`preparetx\` skipped its check |

The "before" figures are those measured on the previous code, which read
the journal whole (up to 64 MiB) and grouped its events with a linear
search per line: quadratic. Now reading is linear and a piece (1 MiB) at a
time: \`history\` reads the journal back from its end and hands each payment
on as soon as no earlier line can change it, so its memory is its output
(270 MB of text for a million payments) and \`--limit 10\` reads only the
last lines, the same 0.16 ms at any size; \`preparetx\` reads every line
once, holding only the payments at or after the wallet's next nonce.
Parsing a line is most of the time (about 0.55 µs of the 1.2 s at a
million). The whole program, \`talvorn-wallet history\` spawned on the
million-payment journal (\`/usr/bin/time -v\`): 3.8 s wall (2.7 s user,
1.1 s system; 5.2 s in a first run), 532 MB maximum resident (its output held twice on the way
out: the result and the text printed); \`history --limit 10\`: under 10 ms,
3.4 MB.

\`\`\`sh
build/release/bench/talvorn_journal_bench   # journals written once into TMPDIR, 1.1 GB for the largest
\`\`\`

## The development node's chain at 100,000 blocks

\`bench/devnode_bench.cc\` (Google Benchmark, release preset) times, on a
state file of 1, 10,000 and 100,000 blocks (each block with one transfer),
a \`mine\` and an accepted transfer (\`sendtx_signed_hash\` with the
signature check stubbed: its cost does not depend on the chain) through the
node's request handler, each appending one record to the state log and
syncing it (ext4 on a virtual disk); \`listtransfers\` for one address on
the 100,000-block chain; and the start (the log read and replayed). The
memory is the heap the loaded chain holds (malloc's bytes in use, its
own mappings included), beside the file's size; at 10,000 blocks the chain
has proportionally more accounts (5,000 payees).
2027-01-04, 15 CPUs (AMD EPYC), load average about 5.

| Blocks | \`mine\` | accepted transfer | start | state file | memory |
|---|---|---|---|---|---|
| 1 | 229 µs | 200 µs | 0.02 ms | 372 B | 1.6 KB |
| 10,000 | 243 µs | 205 µs | 65 ms | 7.5 MB | 13.5 MB (1.79×) |
| 100,000 | 277 µs (1.21×) | 244 µs (1.22×) | 759 ms | 75.7 MB | 119.6 MB (1.58×) |

\`listtransfers\` on the 100,000-block chain: 0.17 ms for an address with
1,000 transfers (one whole reply, 346 KB), 0.16 ms for the first reply of
one with 100,000 (1,000 transfers, cut at a block).

Before, the node rewrote its whole state file at every \`mine\` and accepted
transfer: at 100,000 blocks each cost 0.54-0.60 s, wrote 61.6 MB and
peaked at 502 MiB, so building a chain was quadratic. Now each change is
one line appended and synced (\`fdatasync\`, nearly all of its time), and
balances, listings and \`gettransfer\` come from an index (per address, and
per txid); the start and the memory grow linearly with the chain.

\`\`\`sh
build/release/bench/talvorn_devnode_bench   # state files written once into TMPDIR, 76 MB for the largest
\`\`\`

## A send through the signing agent

\`bench/agent_bench.cc\` (Google Benchmark, release preset) times a sealed
wallet's \`send\` signed by its unlocked agent beside a plain wallet's
\`send\`, each one run of the wallet (through \`setsid\`, without a terminal)
paying 1 at the minimum fee to the development node, 200 sends each, wall
time; and, in turn, one of each per iteration, so that a change in the
machine's load weighs on both alike. The agent's resident memory is read
from its \`/proc/PID/status\` after \`unlock\` and after its signatures.
2027-01-04, 15 CPUs (AMD EPYC), load average 5.6 to 5.8 (other builds
running); three runs.

| | run 1 | run 2 | run 3 |
|---|---|---|---|
| plain \`send\` | 10.8 ms | 10.6 ms | 11.2 ms |
| \`send\` through the agent | 12.8 ms | 11.1 ms | 10.8 ms |
| in turn: through the agent ÷ plain | 0.95 | 1.03 | 1.05 |
| the agent's VmRSS after \`unlock\` | 7.9 MiB | 8.0 MiB | 7.9 MiB |
| its VmRSS (= VmHWM) after 400 signatures | 8.2 MiB | 8.2 MiB | 8.2 MiB |

Both goals are met: within 1.5× of the plain send (the ratio stays
within the noise of one either way) and under 16 MiB. The agent's send
does no key derivation, as the plain one does none; in their place it
pays two connections to the agent (a \`status\` to find it, then the
signature request), the agent's reading of the wallet file again before it
signs, and one more journal line synced (\`agent_signed\`), which together
stay within the runs' own spread. Of the
agent's 8.2 MiB, 6.9 MiB are mapped files (the program, the C library and
liboqs) and 1.5 MiB its heap and stack, the key's locked pages among
them; it does not grow with the signatures.

\`\`\`sh
build/release/bench/talvorn_agent_bench   # two funded wallets on two development nodes, made once
\`\`\`
EOF
echo "wrote $out" >&2
cat "$out"
