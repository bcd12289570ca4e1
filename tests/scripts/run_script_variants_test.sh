#!/usr/bin/env bash
# tools/run.sh refuses a bad variant variable before it installs, builds or starts anything:
# stand-ins for the programs it would call first record any call, and must record none. Good
# values pass its checks and reach the first call.
set -euo pipefail
source_dir=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin"
for program in apt-get dpkg-query cmake ninja unshare sudo; do
  printf '#!/bin/sh\necho %s >> "%s/calls"\nexit 1\n' "$program" "$work" > "$work/bin/$program"
  chmod +x "$work/bin/$program"
done
echo "pass phrase" > "$work/phrase.txt"

failures=0
# run_case VARIABLE=VALUE...: runs tools/run.sh with that environment; its status in status, what it
# printed in output, and whether it got as far as calling a program in called.
run_case() {
  rm -f "$work/calls"
  status=0
  output=$(cd "$work" && env -i PATH="$work/bin:/usr/bin:/bin" "$@" bash "$source_dir/tools/run.sh" 2>&1) || status=$?
  called=$([ -e "$work/calls" ] && echo yes || echo no)
}

# Refused: variable=value ...: the environment of one case; the first variable is the one to be
# named.
while read -r -a case_env; do
  [ ${#case_env[@]} -gt 0 ] || continue
  named=${case_env[0]%%=*}
  run_case "${case_env[@]}"
  if [ "$status" -ne 1 ] || [[ $output != *"$named"* ]] || [ "$called" = yes ]; then
    echo "FAILED: ${case_env[*]}: status ${status}, calls: $(cat "$work/calls" 2>/dev/null | tr '\n' ' ')output: ${output}"
    failures=$((failures + 1))
  fi
done <<CASES
ZARP=2
ZARP=yes
FEC=24x
FEC=-5
SHUFFLE=1.5
SHUFFLE=256
SHUFFLE=4294967297
ENCODER_CONSOLE=yes
SEED=abc
LOSS=101
LOSS=5%
LOSS_EVERY=0
LOSS_EVERY=ten
ENCODER_PASSES=8s
ENCODER_PASSES=-1
ENCODER_REFRESH=yes
RESOLUTION=8
RESOLUTION=half
ENCODER_ENCRYPTION=5
ENCODER_ENCRYPTION=3
ENCODER_ENCRYPTION=3 ENCODER_PASSPHRASE_FILE=$work/missing.txt
LOSS_EVERY=0 ENCODER_PASSES=80 ZARP=1 FEC=24 LOSS=5 SEED=1 ENCODER_REFRESH=1 RESOLUTION=4 ENCODER_ENCRYPTION=3 ENCODER_PASSPHRASE_FILE=$work/phrase.txt
FEC=99
FEC=32
FEC=1000000
FEC=1001010
FEC=1010001
FEC=1200100
FEC=2147483648
FEC=99999999999
ENCODER_PASSES=30 LOSS=5
ENCODER_PASSES=35 LOSS_EVERY=10
CASES

# Accepted: every check passes, and the run goes on to its first program (the namespace test,
# refused by its stand-in).
while read -r -a case_env; do
  [ ${#case_env[@]} -gt 0 ] || continue
  run_case "${case_env[@]}"
  if [ "$called" != yes ] || [[ $output != *"private network namespace"* ]]; then
    echo "FAILED: ${case_env[*]} was refused: status ${status}, output: ${output}"
    failures=$((failures + 1))
  fi
done <<CASES
FEC=0
FEC=7
FEC=31
FEC=1064010
FEC=1128128
ENCODER_PASSES=36 LOSS=5
ENCODER_PASSES=0 LOSS_EVERY=10
ENCODER_PASSES=30 FEC=24
RESOLUTION=0
RESOLUTION=7
FEC=24 SHUFFLE=255
FEC=24 SHUFFLE=0020
ENCODER_CONSOLE=1
CASES
# GILBERT takes four words: cases the tables above cannot split.
check_gilbert() {
  local expect=$1 named=$2
  shift 2
  run_case "$@"
  if [ "$expect" = refused ] && { [ "$status" -ne 1 ] || [[ $output != *"$named"* ]] || [ "$called" = yes ]; }; then
    echo "FAILED: $*: status ${status}, output: ${output}"
    failures=$((failures + 1))
  elif [ "$expect" = accepted ] && { [ "$called" != yes ] || [[ $output != *"private network namespace"* ]]; }; then
    echo "FAILED: $* was refused: status ${status}, output: ${output}"
    failures=$((failures + 1))
  fi
}
check_gilbert refused GILBERT "GILBERT=1 50 0"
check_gilbert refused GILBERT "GILBERT=1 50 0 101"
check_gilbert refused GILBERT "GILBERT=1 50 0 x"
check_gilbert refused ENCODER_PASSES ENCODER_PASSES=30 "GILBERT=1 50 0 100"
check_gilbert accepted "" "GILBERT=1 50 0 100"
check_gilbert accepted "" ENCODER_PASSES=300 FEC=5 SHUFFLE=10 "GILBERT=0.5 33 0 100"

# The encoder's console: a copy of the script in a tree of stand-ins that run it without a
# namespace (the stand-in encoder only records what its standard input held), fed a line as a
# loop around the script would be. The console reads nothing unless ENCODER_CONSOLE=1 asks.
tree=$work/tree
mkdir -p "$tree/tools" "$tree/build/release" "$work/run-bin"
cp "$source_dir/tools/run.sh" "$tree/tools/run.sh"
stand_in() { printf '#!/bin/sh\n%s\n' "$2" > "$1"; chmod +x "$1"; }
stand_in "$tree/tools/install-deps.sh" 'exit 0'
stand_in "$tree/build/release/testclip" 'exit 0'
# The stand-in encoder ends only once the stand-in receiver has written its lines (or after 10 s):
# an encoder that ended at once would have the script stop the receiver before it ever ran.
stand_in "$tree/build/release/encoder" 'cat > encoder-stdin.txt
for _ in $(seq 200); do grep -q "^RECEIVED " received.txt 2>/dev/null && exit 0; sleep 0.05; done'
stand_in "$tree/build/release/receiver" 'echo "FRAMES I=0"; echo "RECEIVED frames=0"; exec sleep 60'
stand_in "$work/run-bin/id" 'echo 0'
stand_in "$work/run-bin/cmake" 'exit 0'
stand_in "$work/run-bin/ip" 'exit 0'
stand_in "$work/run-bin/unshare" '[ "$2" = -- ] && shift 2 || shift; exec "$@"'
for console in 0 1; do
  rm -f "$tree/run/encoder-stdin.txt"
  status=0
  output=$(cd "$work" && printf 'restart\n' | env -i PATH="$work/run-bin:/usr/bin:/bin" ENCODER_CONSOLE=$console \
    bash "$tree/tools/run.sh" 2>&1) || status=$?
  expected=$([ "$console" = 1 ] && echo restart || true)
  seen=$(cat "$tree/run/encoder-stdin.txt" 2>/dev/null || echo "(no encoder run)")
  if [ "$status" -ne 0 ] || [ "$seen" != "$expected" ]; then
    echo "FAILED: ENCODER_CONSOLE=${console}: the encoder's console read '${seen}', not '${expected}';" \
      "status ${status}, output: ${output}"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "every bad variant refused before anything ran, every good one taken; the console reads only when asked"
