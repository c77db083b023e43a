# shellcheck shell=bash
# Sourced by .ci/run: runs named steps one after the other, each under a time limit
# that also stays inside the run's total budget, goes on after a step fails, and
# prints a summary of every step at the end.
#
#   ci_begin BUDGET              the whole run may take BUDGET seconds
#   ci_step NAME LIMIT CMD...    runs CMD, killed after LIMIT seconds or when the
#                                budget is spent, whichever comes first
#   ci_summary                   prints each step's result and seconds; fails when
#                                any step did not pass
#
# A step runs under timeout(1), which signals the step's whole process group
# (TERM, then KILL 30 seconds later), so that a hung test program goes with its
# script. A step that would start with the budget spent is not run and counts as
# failed. An interrupt (Ctrl+C, or TERM from the CI runner) stops the running step,
# runs nothing more and still prints the summary.

ci_names=()
ci_results=()
ci_seconds=()
ci_deadline=0
ci_pid=""
ci_interrupted=false

ci_begin() {
  ci_deadline=$((SECONDS + $1))
  trap ci_interrupt INT TERM
}

# The step runs in the background (a process group of timeout's own), so the
# terminal's Ctrl+C reaches only this shell: pass it on to the step.
ci_interrupt() {
  ci_interrupted=true
  if [[ -n $ci_pid ]]; then kill -TERM "$ci_pid" 2>/dev/null || true; fi
}

ci_record() {  # ci_record NAME RESULT SECONDS
  ci_names+=("$1")
  ci_results+=("$2")
  ci_seconds+=("$3")
}

ci_step() {
  local name=$1 limit=$2 left start elapsed status=0 result cut=""
  shift 2
  left=$((ci_deadline - SECONDS))
  if $ci_interrupted; then
    ci_record "$name" "not run (interrupted)" 0
    return 0
  fi
  if ((left <= 0)); then
    ci_record "$name" "not run (budget spent)" 0
    return 0
  fi
  if ((limit > left)); then
    limit=$left
    cut=" (budget)"
  fi
  printf '\n::: step %s (limit %d s): %s\n' "$name" "$limit" "$*"
  start=$SECONDS
  timeout --kill-after=30 "$limit" "$@" &
  ci_pid=$!
  wait "$ci_pid" || status=$?
  # An interrupt ends the wait early; wait again for the step to stop.
  while kill -0 "$ci_pid" 2>/dev/null; do
    status=0
    wait "$ci_pid" || status=$?
  done
  ci_pid=""
  elapsed=$((SECONDS - start))
  if $ci_interrupted; then
    result="interrupted"
  elif ((status == 0)); then
    result="passed"
  elif ((status == 124 || (status == 137 && elapsed >= limit))); then
    result="timed out$cut"
  else
    result="failed ($status)"
  fi
  printf '::: step %s: %s after %d s\n' "$name" "$result" "$elapsed"
  ci_record "$name" "$result" "$elapsed"
  return 0
}

ci_summary() {
  local i failures=0
  printf '\n::: summary\n%-20s %-24s %8s\n' step result seconds
  for i in "${!ci_names[@]}"; do
    printf '%-20s %-24s %8d\n' "${ci_names[i]}" "${ci_results[i]}" "${ci_seconds[i]}"
    [[ ${ci_results[i]} == passed ]] || failures=$((failures + 1))
  done
  printf '%d of %d steps passed in %d s\n' $((${#ci_names[@]} - failures)) "${#ci_names[@]}" "$SECONDS"
  ((failures == 0))
}
