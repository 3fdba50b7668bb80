#!/usr/bin/env bash
# Kills sends against the development node at random moments, KILLS times
# (default 1000), and checks after every kill that the wallet loads with the
# same keys and that the next send succeeds (with --nonce from the node where
# the file is behind). Builds the dev preset first; the last line is the
# tally. TALVORN_KILL_SEED repeats a run's random moments.
#
#   scripts/kill-loop.sh [KILLS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
source scripts/lib.sh
ensure_packages "${BUILD_PACKAGES[@]}"
build_preset dev >/dev/null
TALVORN_KILL_RUNS="${1:-1000}" exec build/dev/tests/talvorn_slow_tests --gtest_filter='KillLoop.*' --gtest_brief=1
