#!/usr/bin/env bash
# Checks that every C and C++ source follows .clang-format; with --fix, reformats
# them instead. The version matters (each release formats a little differently):
# the tree is kept as Debian 12's clang-format 14 writes it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mapfile -t sources < <(git ls-files -- '*.c' '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  clang-format-14 -i "${sources[@]}"
else
  clang-format-14 --dry-run -Werror "${sources[@]}"
fi
