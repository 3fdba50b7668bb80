#!/usr/bin/env bash
# Checks that each source directory includes only the directories below it:
# common < storage, rpc, signer < app, and that no tool includes the
# wallet's application layer, but for the manual generator's one header of
# it: the command table (app/command_table.h), which stands on common alone
# and names the handlers' types without their headers. The libraries' link
# order (src/CMakeLists.txt)
# catches calls upwards; this catches the includes of inline code and types
# that linking cannot see.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
forbid() {  # DIRECTORY-OR-FILE PATTERN [THE ONE HEADER ALLOWED]
  local hits
  hits=$(grep -rnHE "^#include \"($2)/" "$1" || true)
  if [[ -n ${3:-} ]]; then hits=$(grep -vF "#include \"$3\"" <<<"$hits" || true); fi
  if [[ -n $hits ]]; then
    echo "$1 includes what stands above it:" >&2
    echo "$hits" >&2
    status=1
  fi
}
forbid src/common 'storage|rpc|signer|app'
forbid src/storage 'rpc|signer|app'
forbid src/rpc 'storage|signer|app'
forbid src/signer 'storage|rpc|app'
forbid tools/devnode 'app|docs'
forbid tools/docs 'app' app/command_table.h
forbid src/app/command_table.h 'storage|rpc|signer|app'
forbid src/app/command_table.cc 'storage|rpc|signer' app/command_table.h
forbid src/app/command_handlers.h 'storage|rpc|signer|app'
forbid tools/oqs_provider 'app|storage|rpc|signer|common|devnode|docs'
exit "$status"
