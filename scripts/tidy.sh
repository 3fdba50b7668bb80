#!/usr/bin/env bash
# Runs clang-tidy's bug-finding checks (.clang-tidy says which, and why any
# is left out) over the wallet and its tools, with the flags the dev build
# compiles them with: configure the dev preset first. Any finding fails the
# script. TIDY_JOBS sets how many files are checked at once (default: one per core).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
database=build/dev
if [[ ! -f $database/compile_commands.json ]]; then
  echo "tidy.sh: no $database/compile_commands.json: configure the dev preset first" >&2
  exit 1
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# run-clang-tidy takes a regex over the database's absolute paths: the
# sources under src/ and tools/, not the generated word list or the tests.
status=0
run-clang-tidy -quiet -j "${TIDY_JOBS:-$(nproc)}" -p "$database" "^$ROOT/(src|tools)/.*\.(c|cc)$" >"$log" 2>&1 || status=$?
# Each file's "N warnings generated" counts the system headers' too; only
# the findings matter.
grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^clang-tidy-?[0-9]* .*-p=|^Enabled checks:|^Running clang-tidy' "$log" || true
if ((status != 0)); then
  echo "tidy.sh: clang-tidy reports findings (above)" >&2
  exit 1
fi
echo "clang-tidy: no finding in src/ and tools/"
