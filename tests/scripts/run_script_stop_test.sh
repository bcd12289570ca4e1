#!/usr/bin/env bash
# tools/run.sh with ENCODER_PASSES=0 (until Ctrl+C) stopped while it streams: by SIGINT to its
# whole process group, as a terminal sends Ctrl+C, and by SIGTERM to the script alone, as kill
# sends it. Each time the encoder is told once to stop and ends in order, the run prints what a
# normal end prints with its RECEIVED line last, the script ends by its signal (status 130, 143)
# and no process of the run is left. The script runs in a copy of the tree whose build/release
# holds the programs of this build, with stand-ins for the installer and cmake as in
# run_script_variants_test.sh: nothing is built for it, and it writes only in its own folder.
# Usage: run_script_stop_test.sh ENCODER TESTCLIP RECEIVER LOSSYRELAY
set -euo pipefail
[ "$#" -eq 4 ] || { echo "usage: run_script_stop_test.sh ENCODER TESTCLIP RECEIVER LOSSYRELAY" >&2; exit 2; }
source_dir=$(realpath "$(dirname "$0")/../..")
if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
  echo "skipped: tools/run.sh starts the encoder only in a private network namespace (unshare -n, as root)"
  exit 77
fi
work=$(mktemp -d)
tree=$work/tree
script=

# run_processes: the processes working in the copy's run folder, where run.sh moves before it
# starts the clip writer, the receiver, the relay or the encoder.
run_processes() {
  local entry
  for entry in /proc/[0-9]*; do
    if [ "$(readlink "$entry/cwd" 2>/dev/null)" = "$tree/run" ]; then echo "${entry#/proc/}"; fi
  done
}
end_run_processes() {
  local left
  left=$(run_processes)
  if [ -n "$left" ]; then
    kill -KILL $left 2>/dev/null || true
  fi
  if [ -n "$script" ]; then wait "$script" 2>/dev/null || true; fi
}
trap 'end_run_processes; rm -rf "$work"' EXIT

mkdir -p "$tree/tools" "$tree/build/release" "$work/bin"
cp "$source_dir/tools/run.sh" "$tree/tools/run.sh"
printf '#!/bin/sh\nexit 0\n' > "$tree/tools/install-deps.sh"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/cmake"
chmod +x "$tree/tools/install-deps.sh" "$work/bin/cmake"
for program in "$@"; do
  [ -x "$program" ] || { echo "run_script_stop_test.sh: no program ${program}" >&2; exit 2; }
done
for program in "$@"; do ln -s "$(realpath "$program")" "$tree/build/release/$(basename "$program")"; done

failures=0
fail() {
  echo "FAILED: ${case_name}: $*"
  failures=$((failures + 1))
}
# ended: run.sh has ended (a child not yet waited for stays as a zombie).
ended() { ! kill -0 "$script" 2>/dev/null || grep -q '^State:[[:space:]]*Z' "/proc/${script}/status" 2>/dev/null; }
# watch SECONDS COMMAND...: polls COMMAND until it holds (status 0) or SECONDS have passed (1).
watch() {
  local tenths=$(($1 * 10)) count=0
  shift
  until "$@"; do
    ((count++ < tenths)) || return 1
    sleep 0.1
  done
}
streaming() { ended || grep -a -q "File Source Start" "$tree/run/encoder-log.txt" 2>/dev/null; }
streamed() { ended || (($(date +%s%N) >= stop_at)); }

# stop_case NAME SIGNAL TARGET STATUS: runs the script until its clip has played 8 s, sends SIGNAL
# to TARGET (group: the script's process group, script: the script alone) and checks the end.
stop_case() {
  case_name=$1
  local signal=$2 target=$3 expected=$4 status=0 last left
  rm -rf "$tree/run"
  # A job of its own: a process group the script leads, with SIGINT not ignored.
  set -m
  (cd "$work" && exec env ENCODER_PASSES=0 PATH="$work/bin:$PATH" bash "$tree/tools/run.sh" > "$work/output.txt" 2>&1) &
  script=$!
  set +m
  # The hang guards stop only waits on a script that still runs.
  watch 120 streaming || true
  if ended; then
    fail "run.sh ended before the stream started: $(tail -n 20 "$work/output.txt")"
  else
    stop_at=$(($(date +%s%N) + 8000000000))
    watch 30 streamed || true
    if ended; then fail "run.sh ended by itself: $(tail -n 20 "$work/output.txt")"; fi
    if [ "$target" = group ]; then kill -s "$signal" -- "-${script}"; else kill -s "$signal" "$script"; fi
    watch 20 ended || fail "still running 20 s after SIG${signal}"
  fi
  ended || end_run_processes
  wait "$script" || status=$?
  script=
  left=$(run_processes)
  if [ -n "$left" ]; then
    fail "left behind: $(for pid in $left; do printf '%s %s; ' "$pid" "$(cat "/proc/${pid}/comm" 2>/dev/null)"; done)"
    end_run_processes
  fi
  [ "$status" -eq "$expected" ] || fail "run.sh ended with status ${status}, not ${expected}"
  last=$(tail -n 1 "$work/output.txt")
  if [[ $last =~ ^RECEIVED\ frames=([0-9]+)\ decoded=([0-9]+)\ damaged=[0-9]+\ lost_packets=([0-9]+)\  ]]; then
    local frames=${BASH_REMATCH[1]} decoded=${BASH_REMATCH[2]} lost=${BASH_REMATCH[3]}
    ((frames > 0 && decoded == frames && lost == 0)) || fail "the stream did not arrive whole: ${last}"
  else
    fail "its last line is no RECEIVED line: $(tail -n 20 "$work/output.txt")"
  fi
  grep -q -x -F "..." "$work/output.txt" || fail "no build summary: $(head -n 20 "$work/output.txt")"
  grep -q '^FRAMES ' "$work/output.txt" || fail "no FRAMES line"
  ! grep -q "the encoder ended with status" "$work/output.txt" || fail "$(grep -A 20 "the encoder ended" "$work/output.txt")"
  # One request reached the encoder (a second would have ended it at once), and it closed in order.
  [ "$(grep -a -s -c '^Caught SIG' "$tree/run/encoder-output.txt")" = 1 ] ||
    fail "the encoder was not told once to stop: $(grep -a -s '^Caught SIG' "$tree/run/encoder-output.txt")"
  grep -a -s -q "NET_LayerClose: end" "$tree/run/encoder-log.txt" || fail "the encoder's network layer did not close"
}

stop_case "Ctrl+C" INT group 130
stop_case "kill" TERM script 143
[ "$failures" -eq 0 ] || exit 1
echo "stopped by SIGINT to its process group and by SIGTERM: figures printed, status 130 and 143, nothing left"
