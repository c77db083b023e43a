#!/usr/bin/env bash
# Checks the names of the project's own C++ sources against the naming rules of
# .clang-tidy (readability-identifier-naming, nothing else), with Debian 12's
# clang-tidy 14 reading the compile commands of a build folder.
#
# Usage: scripts/check-naming.sh [--build-dir DIR] [PATH...]
#   --build-dir DIR  the build folder whose compile_commands.json to read
#                    (default build/default; configured with the preset
#                    "default" when it has none)
#   PATH...          check only the sources below these folders or files, and
#                    report only what is found in them (default: the whole tree)
#
# Prints each offending name once and a one-line verdict; exits 1 when any
# name breaks a rule, 2 when the check could not run.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
# Paths on the command line are the caller's, relative to where it stands.
from_caller() { (cd "$caller" && realpath -m -- "$1"); }

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
}

build=build/default
paths=()
while (($#)); do
  case "$1" in
    --build-dir) build=$(from_caller "${2:?--build-dir needs a folder}"); shift 2 ;;
    --build-dir=*) build=$(from_caller "${1#*=}"); shift ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "check-naming.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) paths+=("$(from_caller "$1")"); shift ;;
  esac
done
((${#paths[@]})) || paths=("$root")

# Configuring the default preset wants the tests' and the window's packages too.
scripts/install-deps.sh format tests window
if [[ ! -f $build/compile_commands.json ]]; then
  cmake --preset default -B "$build" >/dev/null
fi
build=$(realpath -- "$build")
# The window's sources include headers that uic and moc write at build time.
mapfile -t generators < <(ninja -C "$build" -t targets all | sed -n '/CMakeFiles/d; s/^\([^ :]*_autogen\): .*/\1/p')
if ((${#generators[@]})); then
  cmake --build "$build" --target "${generators[@]}" >/dev/null
fi

# Our own translation units: below a chosen path, not generated into the build folder.
inside() {
  local file=$1 path
  [[ $file == "$build"/* ]] && return 1
  for path in "${paths[@]}"; do
    [[ $file == "$path" || $file == "$path"/* ]] && return 0
  done
  return 1
}
mapfile -t all < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" | sort -u)
units=()
for file in "${all[@]}"; do
  inside "$file" && units+=("$file")
done
if ((${#units[@]} == 0)); then
  echo "check-naming.sh: no sources to check below ${paths[*]}" >&2
  exit 2
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
started=$SECONDS
# Headers are reached through the include link tree: every warning is traced back
# to the real file, so that a header read by many units counts once.
status=0
printf '%s\0' "${units[@]}" |
  xargs -0 -P2 -n4 clang-tidy-14 --quiet -p "$build" --checks='-*,readability-identifier-naming' \
    --header-filter='.*' >"$log" 2>/dev/null || status=$?
# clang-tidy exits non-zero only when it cannot read a unit; warnings leave it at 0.
mapfile -t findings < <(
  grep -E '^/[^:]+:[0-9]+:[0-9]+: (warning|error): ' "$log" |
    while IFS= read -r line; do
      file=${line%%:*}
      real=$(realpath -m -- "$file")
      inside "$real" || continue
      echo "${real#"$root"/}:${line#*:}"
    done | sort -u
)
elapsed=$((SECONDS - started))

if ((${#findings[@]})); then
  printf '%s\n' "${findings[@]}"
  echo "check-naming.sh: ${#findings[@]} name(s) break the naming rules in ${#units[@]} source file(s) (${elapsed}s)"
  exit 1
fi
if ((status != 0)); then
  grep -E 'error' "$log" | sort -u | head -n 20 >&2 || true
  echo "check-naming.sh: clang-tidy failed (status $status)" >&2
  exit 2
fi
echo "check-naming.sh: names follow the rules in ${#units[@]} source file(s) (${elapsed}s)"
