#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and warnings as errors, and
# runs every test, the independent ML-DSA-87 verifier's among them; then
# builds the Debian package and tests it as installed.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
source scripts/lib.sh

ensure_packages "${BUILD_PACKAGES[@]}"
ensure_node
npm ci --prefix tests/interop --no-audit --no-fund --silent >/dev/null
build_preset dev
ctest --preset dev -j "$(nproc)"
tests/package_test.sh
