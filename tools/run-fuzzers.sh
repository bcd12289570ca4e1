#!/usr/bin/env bash
# Runs every fuzz program of a build tree for a bounded number of inputs, starting from its seed
# corpus (fuzz/corpus/<name>/, left unchanged: new inputs go to a temporary folder).
# Usage: tools/run-fuzzers.sh BUILD_DIR [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
runs=${2:-${FUZZ_RUNS:-20000}}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shopt -s nullglob
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  mkdir -p "$work/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "--- $name: $runs inputs"
  (cd "$work" && "$OLDPWD/$build/fuzz/$name" -runs="$runs" -max_total_time=300 -print_final_stats=1 \
      "$name" "${seeds[@]/#/$OLDPWD/}" 2>&1 | tail -n 12)
done
echo "Fuzzers passed."
