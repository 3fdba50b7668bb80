#!/usr/bin/env bash
# Installs what is missing; checks the formatting of the C and C++ sources,
# the shell scripts and the include layers; builds with sanitizers and
# warnings as errors; runs clang-tidy over the sources, then every test, the
# independent ML-DSA-87 verifier's among them; fuzzes each parser briefly (SECONDS_PER_TARGET,
# default 20); then builds the Debian package and tests it as installed.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
source scripts/lib.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${CHECK_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
ensure_node
npm ci --prefix tests/interop --no-audit --no-fund --silent >/dev/null

echo "clang-format: no file may change"
git ls-files -z -- '*.c' '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "shellcheck: scripts/ and tests/"
shellcheck scripts/*.sh tests/*.sh
echo "includes: each directory only those below it"
scripts/check-layers.sh

build_preset dev
echo "clang-tidy: src/ and tools/"
scripts/tidy.sh
ctest --preset dev -j "$(nproc)"

# A crash, a leak or a sanitizer report fails the run, whatever fuzz.sh's own
# exit status says about it.
fuzz_log=$(mktemp)
trap 'rm -f "$fuzz_log"' EXIT
SECONDS_PER_TARGET=${SECONDS_PER_TARGET:-20} scripts/fuzz.sh | tee "$fuzz_log"
if grep -qE '^==[0-9]+== ?ERROR|^SUMMARY: ' "$fuzz_log"; then
  echo "fuzzing found a failing input (see above)" >&2
  exit 1
fi

tests/package_test.sh
