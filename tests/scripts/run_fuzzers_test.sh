#!/usr/bin/env bash
# tools/run-fuzzers.sh with a results folder kept between runs, against stand-in fuzz programs
# that print what libFuzzer prints at the end of a run and note each start: a complete pass is
# taken over, a run stopped before its status is run again, a finding stands as a failure, and a
# pass at another count does not count.
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in: "-runs=N" gives the count; the program named in FAKE_CRASH leaves a crash file
# and fails, as libFuzzer does on a finding.
mkdir -p "$work/build/fuzz"
cat > "$work/fake_fuzz" <<'EOF'
#!/usr/bin/env bash
name=$(basename "$0")
echo "$name" >> "$FAKE_STARTS"
count=${1#-runs=}
if [[ $name == "${FAKE_CRASH:-}" ]]; then
  echo "==1== ERROR: AddressSanitizer: heap-buffer-overflow"
  echo x > crash-0123abcd
  exit 1
fi
echo "Done $count runs in 0 second(s)"
EOF
chmod +x "$work/fake_fuzz"
names=()
for source in "$source_dir"/fuzz/*_fuzz.cpp; do
  names+=("$(basename "$source" .cpp)")
  ln -s "$work/fake_fuzz" "$work/build/fuzz/${names[-1]}"
done
results=$work/results
export FAKE_STARTS=$work/starts

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# run EXPECTED_STATUS COUNT: one run on the kept results; the programs it started are in $started.
run() {
  local status=0
  : > "$FAKE_STARTS"
  FUZZ_RESULTS=$results FUZZ_JOBS=4 "$source_dir/tools/run-fuzzers.sh" "$work/build" "$2" > "$work/output" 2>&1 ||
    status=$?
  started=$(sort "$FAKE_STARTS" | tr '\n' ' ')
  if [[ $status -ne $1 ]]; then
    fail "exit status $status, expected $1"
    tail -n 5 "$work/output"
  fi
}
all="$(printf '%s\n' "${names[@]}" | sort | tr '\n' ' ')"
first=${names[0]}
second=${names[1]}

run 0 50
[[ $started == "$all" ]] || fail "a first run started: $started"

run 0 50
[[ -z $started ]] || fail "a complete pass was run again: $started"

# A run stopped before its status: only that program runs again.
rm "$results/$second/status"
run 0 50
[[ $started == "$second " ]] || fail "after a stopped run: $started"

run 0 60
[[ $started == "$all" ]] || fail "a pass at another count was taken over: $started"

# A finding fails the run and stands: a later run does not start the program again, and a
# finding left by a run stopped before its status fails too.
rm "$results/$first/status"
FAKE_CRASH=$first run 1 60
[[ $started == "$first " ]] || fail "the crash run started: $started"
grep -q -- "--- $first failed" "$work/output" || fail "the finding was not reported"
run 1 60
[[ -z $started ]] || fail "a finding was run again: $started"
rm "$results/$first/status"
echo 0 > "$results/$second/status"
echo x > "$results/$second/leak-feed"
run 1 60
[[ -z $started ]] || fail "findings without a failing status were run again: $started"
grep -q -- "--- $second failed" "$work/output" || fail "a leak file left by a stopped run was not reported"

if ((failures > 0)); then
  echo "$failures checks failed"
  exit 1
fi
echo "run-fuzzers.sh keeps, resumes and reports as it should"
