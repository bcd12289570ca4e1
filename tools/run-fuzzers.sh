#!/usr/bin/env bash
# Runs every fuzz program of a build tree for a bounded number of inputs, starting from its seed
# corpus (fuzz/corpus/<name>/, left unchanged: new inputs go to the program's work folder). As many
# programs run side by side as there are processors (FUZZ_JOBS to choose); each program's closing
# lines are printed together, in name order, once all have ended.
# FUZZ_RESULTS=FOLDER keeps each program's work folder (output, count, status, new inputs and
# findings) in FOLDER/<name> instead of a temporary folder. A later run on the same folder takes
# over the programs that passed there at the same count and those that left a finding (a crash,
# leak, time-out or memory file), and runs only the others: a run that was stopped part way is
# finished without losing what it found.
# Usage: tools/run-fuzzers.sh BUILD_DIR [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
runs=${2:-${FUZZ_RUNS:-}}
# Without a chosen count each program runs 20000 inputs, or the count fuzz/runs.txt gives it
# (programs whose every input costs milliseconds, so that the run stays within minutes).
chosen=${runs:+1}
runs=${runs:-20000}
jobs=${FUZZ_JOBS:-$(nproc)}
if [ -n "${FUZZ_RESULTS:-}" ]; then
  mkdir -p "$FUZZ_RESULTS"
  work=$(realpath "$FUZZ_RESULTS")
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# keep_earlier_result NAME COUNT: succeeds where an earlier run's result stands: a pass at this
# count, or a finding, which it records as a failure also where that run was stopped before its
# status.
keep_earlier_result() {
  local folder=$work/$1 status
  status=$(cat "$folder/status" 2>/dev/null || true)
  if ls "$folder" 2>/dev/null | grep -q -E '^(crash|leak|timeout|oom)-'; then
    [[ $status =~ ^[1-9][0-9]*$ ]] || echo 1 > "$folder/status"
    echo "$2" > "$folder/count"
    return 0
  fi
  [[ $status == 0 && $(cat "$folder/count" 2>/dev/null) == "$2" ]]
}

# run_one NAME: one program's run in its own folder; its output and exit status land beside it.
run_one() {
  local name=$1
  local count=$runs
  if [ -z "$chosen" ] && [ -f fuzz/runs.txt ]; then
    count=$(awk -v name="$name" '$1 == name { print $2 }' fuzz/runs.txt)
    count=${count:-$runs}
  fi
  keep_earlier_result "$name" "$count" && return 0
  rm -rf "${work:?}/$name"
  local seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("$PWD/fuzz/corpus/$name")
  mkdir -p "$work/$name/new"
  local status=0
  (cd "$work/$name" && "$build/fuzz/$name" -runs="$count" -max_total_time=300 -print_final_stats=1 \
      new "${seeds[@]}") > "$work/$name/output" 2>&1 || status=$?
  # The time limit only guards against a hang: a program that stopped there ran fewer inputs
  # than its count, and fails.
  local done
  done=$(sed -n -E 's/^Done ([0-9]+) runs in .*/\1/p' "$work/$name/output" | tail -n 1)
  if [ "$status" -eq 0 ] && [ "${done:-0}" -lt "$count" ]; then
    echo "--- stopped by the time limit after ${done:-no} runs of $count" >> "$work/$name/output"
    status=124
  fi
  # The status last: a run stopped before it has no result.
  echo "$count" > "$work/$name/count"
  echo "$status" > "$work/$name/status"
}
export -f run_one keep_earlier_result
export build runs chosen work

names=()
for source in fuzz/*_fuzz.cpp; do
  names+=("$(basename "$source" .cpp)")
done
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

failed=0
for name in "${names[@]}"; do
  status=$(cat "$work/$name/status")
  echo "--- $name: $(cat "$work/$name/count") inputs"
  if [ "$status" -ne 0 ]; then
    failed=1
    cat "$work/$name/output"
    echo "--- $name failed with status $status"
  else
    tail -n 12 "$work/$name/output"
  fi
done
[ "$failed" -eq 0 ] || { echo "Fuzzers failed." >&2; exit 1; }
echo "Fuzzers passed."
