#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 60) from the checked-in seeds; a finding stops the run with its input.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
source scripts/lib.sh
ensure_packages "${BUILD_PACKAGES[@]}" clang
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
for target in wallet_file reply command_line; do
  corpus=$(mktemp -d)
  echo "fuzz_$target: ${SECONDS_PER_TARGET:-60} s"
  build/fuzz/fuzz/fuzz_$target -max_total_time="${SECONDS_PER_TARGET:-60}" -max_len=20000 \
    -print_final_stats=0 "$corpus" "fuzz/corpus/$target" 2>&1 | grep -E '^Done|ERROR|SUMMARY' || true
  rm -rf "$corpus"
done
