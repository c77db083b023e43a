#!/usr/bin/env bash
# Installs what is missing, builds everything with the given preset (default:
# "default"; "asan" for AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# every test. It prints a short account (what ran, what failed, what was skipped
# and why); the full output stays in the build folder: configure.log, build.log,
# test.log, and every test's own output in Testing/Temporary/LastTest.log.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
build=build/$preset
scripts/install-deps.sh tests window
mkdir -p "$build"

# Runs a command with its output going to a log; on a terminal a line shows the
# [done/total] count that Ninja and CTest print as they go.
run_logged() {
  local label=$1 log=$2 line count=""
  shift 2
  : >"$log"
  local status=0
  "$@" 2>&1 | while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ -t 2 ]]; then
      if [[ $line =~ ^\[([0-9]+/[0-9]+)\] ]]; then
        count=${BASH_REMATCH[1]}
      elif [[ $line =~ ^\ *([0-9]+/[0-9]+)\ Test\ + ]]; then
        count=${BASH_REMATCH[1]}
      else
        continue
      fi
      printf '\r%s %s ' "$label" "$count" >&2
    fi
  done || status=$?
  [[ -t 2 ]] && printf '\r\033[K' >&2
  return "$status"
}

echo "Configuring $build (log: $build/configure.log)"
if ! run_logged Configuring "$build/configure.log" cmake --preset "$preset"; then
  cat "$build/configure.log" >&2
  exit 1
fi

echo "Building (log: $build/build.log)"
if ! run_logged Building "$build/build.log" cmake --build --preset "$preset"; then
  # Ninja marks each failed step; show the first one's messages.
  if grep -q '^FAILED: ' "$build/build.log"; then
    sed -n '/^FAILED: /,$p' "$build/build.log" | head -80 >&2
  else
    tail -40 "$build/build.log" >&2
  fi
  echo "The build failed; the whole log is $build/build.log" >&2
  exit 1
fi

echo "Testing (log: $build/test.log, each test's output: $build/Testing/Temporary/LastTest.log)"
test_status=0
run_logged Testing "$build/test.log" ctest --preset "$preset" || test_status=$?

# One line per test in CTest's report: "n/N Test #i: name ....   Passed   0.01 sec".
results=$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*[. ]\(Passed\|\*\*\*[A-Za-z]*\) .*/\1 \2/p' "$build/test.log")
passed=$(grep -c ' Passed$' <<<"$results" || true)
skipped=$(grep -c ' \*\*\*Skipped$' <<<"$results" || true)
failed=$(grep -vc -e ' Passed$' -e ' \*\*\*Skipped$' -e '^$' <<<"$results" || true)

# Why each skip happened, as the test said it: GoogleTest prints "file:line:
# Skipped" and the reason below it, Qt Test "SKIP   : Class::function() reason".
reasons=$(awk '
  /^[0-9]+\/[0-9]+ Testing: / { name = $3 }
  skipped_next { print name "\t" $0; skipped_next = 0; next }
  /: Skipped$/ { skipped_next = 1 }
  /^SKIP   : / { line = $0; sub(/^SKIP   : [^ ]* /, "", line); print name "\t" line }
' "$build/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u || true)

# What ran: each suite (CTest label) with its number of tests, and how long.
awk '/^Label Time Summary:/ { on = 1; line = "Suites (tests):"; next }
     on && NF == 0 { on = 0 }
     on {
       count = $0; sub(/.*\(/, "", count); sub(/ tests?\)$/, "", count)
       entry = $1 " " count
       if (length(line) + length(entry) > 96) { print line ","; line = "  " entry }
       else { line = line (line ~ /:$/ ? " " : ", ") entry }
     }
     END { if (line != "") print line }' "$build/test.log"
sed -n 's/^Total Test time (real) = *\(.*\)/Test time: \1/p' "$build/test.log"
if [[ $skipped -gt 0 || -n $reasons ]]; then
  echo "Skipped:"
  while read -r name status; do
    [[ $status == '***Skipped' ]] || continue
    why=$(awk -F'\t' -v name="$name" '$1 == name { print $2; exit }' <<<"$reasons")
    echo "  $name: ${why:-(the test gave no reason)}"
  done <<<"$results"
  # Checks skipped inside a test that passed as a whole (Qt Test's QSKIP).
  while IFS=$'\t' read -r name why; do
    [[ -n $name ]] || continue
    grep -qxF "$name ***Skipped" <<<"$results" || echo "  $name (in part): $why"
  done <<<"$reasons"
fi
if [[ $failed -gt 0 || $test_status -ne 0 ]]; then
  echo "Failed:"
  grep -v -e ' Passed$' -e ' \*\*\*Skipped$' -e '^$' <<<"$results" | sed 's/^/  /' || true
  # What each failed test printed (its first 60 lines), as CTest reported it.
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { show = $0 !~ /[. ](Passed|\*\*\*Skipped) /; shown = 0 }
    /^ *Start +[0-9]+: / || /tests passed, .* tests failed out of/ { show = 0 }
    show && shown++ < 60
  ' "$build/test.log"
  sed -n '/tests failed out of/p' "$build/test.log"
fi
echo "tests: $passed passed, $failed failed, $skipped skipped"
[[ $test_status -eq 0 && $failed -eq 0 ]]
