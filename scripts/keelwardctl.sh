#!/usr/bin/env bash
# Quick start: installs what keelwardctl needs when missing, builds keelwardctl
# alone (preset "tool", in build/tool) and runs it with the given arguments on the
# default NVRAM image (~/.local/state/keelward/nvram). What it prints on the way
# goes to standard error: standard output holds the program's own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tool
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "Configuring keelwardctl (build/tool)" >&2
if ! cmake --preset tool >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
# Ninja shows its progress on one line on a terminal, a line a step elsewhere.
cmake --build --preset tool >&2
exec build/tool/tool/keelwardctl "$@"
