#!/usr/bin/env bash
# Checks that each source directory includes only the directories below it:
# common < storage, rpc < signer < app, and that no tool includes the
# wallet's application layer (the manual generator links the wallet's
# command table but declares the one function it calls). The libraries'
# link order (src/CMakeLists.txt) catches calls upwards; this catches the
# includes of inline code and types that linking cannot see.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
forbid() {  # DIRECTORY PATTERN
  local hits
  hits=$(grep -rnE "^#include \"($2)/" "$1" || true)
  if [[ -n $hits ]]; then
    echo "$1 includes what stands above it:" >&2
    echo "$hits" >&2
    status=1
  fi
}
forbid src/common 'storage|rpc|signer|app'
forbid src/storage 'rpc|signer|app'
forbid src/rpc 'storage|signer|app'
forbid src/signer 'rpc|app'
forbid tools/devnode 'app|docs'
forbid tools/docs 'app'
forbid tools/oqs_provider 'app|storage|rpc|signer|common|devnode|docs'
exit "$status"
