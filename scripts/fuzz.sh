#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS_PER_TARGET
# seconds (default 60) from the checked-in seeds in fuzz/corpus, then reports
# each target's executions. What a run discovers goes to a temporary corpus
# that is removed afterwards, never into the repository. An input that
# crashes a target (or leaks, or times out) is kept under build/fuzz/findings
# and makes the script fail, after every target has run.
#
# FUZZ_TARGET_DIR names a directory of already built targets and skips the
# build, FUZZ_FINDINGS_DIR another place for the findings (the script's own
# test runs stand-ins that way).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
seconds=${SECONDS_PER_TARGET:-60}
targets=${FUZZ_TARGET_DIR:-build/fuzz/fuzz}
if [[ -z ${FUZZ_TARGET_DIR:-} ]]; then
  source scripts/lib.sh
  ensure_packages "${BUILD_PACKAGES[@]}" clang
  cmake --preset fuzz >/dev/null
  # Quiet when it works; a build that fails shows why, since no fuzzing follows.
  build_log=build/fuzz/build.log
  if ! cmake --build --preset fuzz >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    echo "fuzz.sh: building the fuzz targets failed (the whole log: $build_log)" >&2
    exit 1
  fi
fi
findings=${FUZZ_FINDINGS_DIR:-$ROOT/build/fuzz/findings}
mkdir -p "$findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=()
for target in wallet_file transaction_file checksummed_address reply command_line message_proof recovery_shares agent_line; do
  corpus=$scratch/$target
  log=$scratch/$target.log
  mkdir -p "$corpus"
  status=0
  "$targets/fuzz_$target" -max_total_time="$seconds" -max_len=20000 -print_final_stats=1 \
    -artifact_prefix="$findings/fuzz_$target-" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  if ((status == 0)); then
    echo "fuzz_$target: ${seconds} s, ${runs:-?} executions, no finding"
  else
    echo "fuzz_$target: FAILED with status $status after ${runs:-?} executions"
    grep -E 'ERROR|SUMMARY|Test unit written|artifact_prefix' "$log" || tail -n 20 "$log"
    failed+=("fuzz_$target")
  fi
done
if ((${#failed[@]} > 0)); then
  echo "fuzzing found problems in: ${failed[*]} (inputs under $findings)" >&2
  exit 1
fi
