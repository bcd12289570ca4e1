#!/usr/bin/env bash
# The plug-in's install writes nothing it cannot finish: in a tree configured without libpulse's
# header (the run packages) the configure says in one line that the plug-in is left out and the
# install refuses; in a tree that found the header but did not build the module (tools/run.sh
# builds four programs) the install refuses too. Either way it ends non-zero and the staging
# folder stays empty. Usage: plugin_install_test.sh CMAKE
set -euo pipefail
cmake=$1
source_dir=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/no-headers" "$work/stage"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# configure HEADER_FOLDER: a Release tree without tests, as the README's by-hand block makes it,
# its libpulse header looked for in the folder given.
configure() {
  "$cmake" -S "$source_dir" -B "$work/tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENCODER_BUILD_TESTS=OFF \
    -DQUORVEL_PULSE_INCLUDE_DIR="$1" > "$work/configure.txt" 2>&1 || fail "configure with $1: $(cat "$work/configure.txt")"
}
# install_refused WHY: the install ends non-zero, says why, and leaves the staging folder empty.
install_refused() {
  local status=0
  DESTDIR="$work/stage" "$cmake" --install "$work/tree" --component QuorvelPlugin > "$work/install.txt" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "the install ended with status 0: $(cat "$work/install.txt")"
  grep -q "$1" "$work/install.txt" || fail "the install did not say \"$1\": $(cat "$work/install.txt")"
  [ -z "$(ls -A "$work/stage")" ] || fail "the install wrote $(find "$work/stage" -mindepth 1 | head -n 5)"
}

configure "$work/no-headers"
[ "$(grep -c "QuorvelPlugin left out of this build: libpulse's header pulse/pulseaudio.h was not found" \
     "$work/configure.txt")" -eq 1 ] || fail "no line saying the plug-in is left out: $(cat "$work/configure.txt")"
install_refused "QuorvelPlugin was left out of the build"

configure /usr/include
! grep -q "left out" "$work/configure.txt" || fail "the plug-in left out with its header there"
install_refused "QuorvelPlugin is not built in"

[ "$failures" -eq 0 ] || exit 1
echo "the plug-in's install refused twice, nothing written"
