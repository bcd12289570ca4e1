#!/usr/bin/env bash
# A help request of each program given, in both spellings ("-h" and "--help"): status 0, the usage
# on standard output, nothing on standard error, and nothing written into the folder it runs in.
# Usage: help_request_test.sh PROGRAM...
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
for program in "$@"; do
  for help in -h --help; do
    folder=$work/run
    mkdir "$folder"
    status=0
    (cd "$folder" && "$program" "$help" > "$work/out" 2> "$work/err") || status=$?
    problem=
    if ((status != 0)); then problem="status ${status}"
    elif [ ! -s "$work/out" ]; then problem="no usage on standard output"
    elif [ -s "$work/err" ]; then problem="standard error: $(head -c 200 "$work/err")"
    elif [ -n "$(ls -A "$folder")" ]; then problem="wrote $(ls -A "$folder" | head -5 | tr '\n' ' ')"
    fi
    if [ -n "$problem" ]; then
      echo "FAILED: $(basename "$program") ${help}: ${problem}"
      failures=$((failures + 1))
    fi
    rm -rf "$folder"
  done
done
echo "$# programs, ${failures} failures"
((failures == 0))
