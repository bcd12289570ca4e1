#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: all suites under AddressSanitizer and
# UndefinedBehaviorSanitizer (the benchmarks are built there too, so that they keep compiling),
# then the concurrency suites again under ThreadSanitizer, then the fuzz programs (clang).
# Each stage prints its time, and the table of all stages closes the output, also when a stage
# fails. With ccache installed every compile goes through its cache (ccache's own folder, outside
# the clone), so a second run, from any clone on this machine, mostly reads it back.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stage_names=()
stage_seconds=()
run_started=$SECONDS
print_stage_table() {
  echo "--- stage times (${jobs} jobs) ---"
  local index
  for index in "${!stage_names[@]}"; do
    printf '%-16s %6d s\n' "${stage_names[$index]}" "${stage_seconds[$index]}"
  done
  printf '%-16s %6d s\n' "total" $((SECONDS - run_started))
}
# After a failed run, the failing tests' own messages come last, where a shortened CI log keeps
# them: a shard's output is long, and the assertion that failed sits in its middle.
print_failures() {
  local log
  for log in build/asan/Testing/Temporary/LastTest.log build/tsan/Testing/Temporary/LastTest.log; do
    [[ -f $log ]] || continue
    echo "--- failures in ${log} ---"
    grep -a -A6 -E ': Failure$|^\[  FAILED  \]|ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:' \
      "$log" | grep -a -v -E '^.?[0-9]{3,}\.[0-9]{3}: ' | head -n 150 || true
  done
}
on_exit() {
  local status=$?
  stop_background_asan_tests
  if ((status != 0)); then print_failures; fi
  print_stage_table
}
trap on_exit EXIT

# The AddressSanitizer suites run in the background while the next trees build: most of their
# time is the black-box tests' encoders running at real time, one after another, which leaves the
# processors half idle. The builds beside them run at the lowest priority, so that they take only
# what the suites leave; the ThreadSanitizer suites and the fuzz runs come after, alone. The
# suites' output is kept in a file and printed in one piece when they end.
asan_tests_pid=""
asan_tests_log=build/asan/tests-output.log
start_background_asan_tests() {
  asan_tests_started=$SECONDS
  echo "=== asan-tests: running beside the next builds"
  # A session of its own, so that a stop ends every test program it started.
  setsid ctest --test-dir build/asan --output-on-failure -j "$jobs" > "$asan_tests_log" 2>&1 &
  asan_tests_pid=$!
}
finish_background_asan_tests() {
  local status=0
  wait "$asan_tests_pid" || status=$?
  asan_tests_pid=""
  cat "$asan_tests_log"
  stage_names+=("asan-tests")
  stage_seconds+=($((SECONDS - asan_tests_started)))
  echo "=== asan-tests: $((SECONDS - asan_tests_started)) s (beside the builds above)"
  return "$status"
}
stop_background_asan_tests() {
  [[ -n $asan_tests_pid ]] || return 0
  kill -- -"$asan_tests_pid" 2>/dev/null || true
  wait "$asan_tests_pid" 2>/dev/null || true
  asan_tests_pid=""
  echo "--- the AddressSanitizer suites were stopped; their output so far:"
  tail -n 40 "$asan_tests_log" || true
}

# stage NAME COMMAND...: runs the command, records and prints how long it took.
stage() {
  local name=$1
  shift
  local started=$SECONDS
  echo "=== ${name}"
  "$@"
  stage_names+=("$name")
  stage_seconds+=($((SECONDS - started)))
  echo "=== ${name}: $((SECONDS - started)) s"
}

stage install tools/install-deps.sh
# Unity batches must not merge two test sources' functions of one name (see the script).
stage test-names python3 tools/check-test-names.py

# Line tables are all the sanitizers' reports need. The test programs compile in unity batches,
# their own sources at -Og (the code under test stays at -O1); every source still compiles alone in the plain builds (tools/run.sh's Release tree among them).
common_options=(-G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1"
                -DENCODER_UNITY_TESTS=ON -DENCODER_TEST_PROGRAM_OPTIMIZATION=-Og)
if command -v ccache >/dev/null; then
  # Paths below the clone are hashed relative to it, so clones in other folders share the cache.
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
  common_options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  ccache --zero-stats >/dev/null
fi

stage asan-configure cmake -S . -B build/asan "${common_options[@]}" -DENCODER_SANITIZE=address \
      -DENCODER_BUILD_BENCH=ON
stage asan-build cmake --build build/asan -j "$jobs"
start_background_asan_tests

# The ThreadSanitizer tree builds only what its concurrency suites run; the fuzz programs build
# with clang.
stage tsan-configure nice -n 19 cmake -S . -B build/tsan "${common_options[@]}" -DENCODER_SANITIZE=thread
stage tsan-build nice -n 19 cmake --build build/tsan -j "$jobs" --target test_programs
fuzzing=$(command -v clang++ >/dev/null && echo 1 || true)
if [[ -n $fuzzing ]]; then
  stage fuzz-configure nice -n 19 cmake -S . -B build/fuzz "${common_options[@]}" -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DENCODER_SANITIZE=address -DENCODER_BUILD_TESTS=OFF \
        -DENCODER_BUILD_FUZZ=ON
  stage fuzz-build nice -n 19 cmake --build build/fuzz -j "$jobs" --target fuzz_all
fi
finish_background_asan_tests

stage tsan-tests ctest --test-dir build/tsan --output-on-failure -j "$jobs" --no-tests=ignore
# The fuzz programs each run for a bounded number of inputs.
if [[ -n $fuzzing ]]; then
  stage fuzz-runs tools/run-fuzzers.sh build/fuzz
fi
if command -v ccache >/dev/null; then
  ccache --show-stats | grep -E '^(Cacheable calls|  Hits|  Misses)' || true
fi
trap - EXIT
print_stage_table
echo "All tests passed."
