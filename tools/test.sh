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
  stop_idle_work
  if ((status != 0)); then print_failures; fi
  print_stage_table
}
trap on_exit EXIT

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

# The AddressSanitizer tests leave about a third of the processors idle: their black-box shards
# run sanitized encoders at real time and take turns. The later stages' trees are built in that
# time, and the fuzz programs run once built, in the idle scheduling class, which gets a processor
# only when no test wants it. Whatever is left when the tests end is done in the later stages, at
# normal priority: ninja picks up where the stopped build left off (ccache keeps what it
# finished), and the fuzz runs take over each program's result that was complete.
idle_work_pid=
idle_work_started=0
# start_idle_work COMMAND...: one shell line each, run in turn.
start_idle_work() {
  local commands
  commands=$(printf '%s && ' "$@")
  setsid chrt --idle 0 bash -c "${commands} echo \"done in \$SECONDS s\"" > build/idle-work.log 2>&1 &
  idle_work_pid=$!
  idle_work_started=$SECONDS
}
# Stops the idle work if it still runs; its time joins the table, apart from the total.
stop_idle_work() {
  [[ -n $idle_work_pid ]] || return 0
  local seconds=$((SECONDS - idle_work_started)) outcome
  if kill -0 "$idle_work_pid" 2>/dev/null; then
    kill -TERM -- "-$idle_work_pid" 2>/dev/null || true
    outcome="stopped after ${seconds} s; the stages below do the rest"
  elif outcome=$(grep -o -E '^done in [0-9]+' build/idle-work.log); then
    seconds=${outcome##* }
    outcome="finished: ${outcome} s"
  else
    outcome="ended with a failure (build/idle-work.log); the stages below run it again and report"
  fi
  wait "$idle_work_pid" 2>/dev/null || true
  idle_work_pid=
  stage_names+=("(idle work)")
  stage_seconds+=("$seconds")
  echo "=== idle work beside the tests ${outcome}"
}

stage install tools/install-deps.sh test
# Unity batches must not merge two test sources' functions of one name (see the script).
stage test-names python3 tools/check-test-names.py
# Every #include keeps the order of the layers: framework <- kernels and appliance <- frames <-
# codec and transport <- capture <- control, tools, bench, tests and fuzz on top (see the script).
stage include-order python3 tools/check-include-order.py

# Line tables are all the sanitizers' reports need: the Debug type's own "-g" is emptied, since
# coming after -g1 it would ask for full debugging information (a third more compile time). The
# Debug type leaves assertions on. The test programs compile in unity batches, their own sources
# and the benchmarks' at -Og (the code under test stays at -O1); every source still compiles alone
# in the plain builds (tools/run.sh's Release tree among them).
common_options=(-G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1"
                -DCMAKE_CXX_FLAGS_DEBUG= -DCMAKE_C_FLAGS_DEBUG=
                -DENCODER_UNITY_TESTS=ON -DENCODER_TEST_PROGRAM_OPTIMIZATION=-Og)
if command -v ccache >/dev/null; then
  # Paths below the clone are hashed relative to it, so clones in other folders share the cache.
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
  common_options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  ccache --zero-stats >/dev/null
fi

# Allocation and release stacks in the sanitizers' reports keep ten frames instead of thirty:
# recording them at every allocation took about a quarter of the pixel kernels' test time. The
# stack of the faulting access itself stays whole; a caller's own ASAN_OPTIONS are kept.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=10}

stage asan-configure cmake -S . -B build/asan "${common_options[@]}" -DENCODER_SANITIZE=address \
      -DENCODER_BUILD_BENCH=ON
stage asan-build cmake --build build/asan -j "$jobs"

# The ThreadSanitizer tree builds only what its concurrency suites run; the fuzz programs are
# built with clang and each run for a bounded number of inputs, their results kept in the tree.
fuzzing=$(command -v clang++ || true)
tsan_build=(cmake --build build/tsan -j "$jobs" --target test_programs)
fuzz_build=(cmake --build build/fuzz -j "$jobs" --target fuzz_all)
fuzz_runs=(env FUZZ_RESULTS=build/fuzz-results tools/run-fuzzers.sh build/fuzz)
rm -rf build/fuzz-results
stage tsan-configure cmake -S . -B build/tsan "${common_options[@]}" -DENCODER_SANITIZE=thread
idle_work=("${tsan_build[*]}")
if [[ -n $fuzzing ]]; then
  stage fuzz-configure cmake -S . -B build/fuzz "${common_options[@]}" -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DENCODER_SANITIZE=address -DENCODER_BUILD_TESTS=OFF \
        -DENCODER_BUILD_FUZZ=ON
  idle_work+=("${fuzz_build[*]}" "${fuzz_runs[*]}")
fi

start_idle_work "${idle_work[@]}"
stage asan-tests ctest --test-dir build/asan --output-on-failure -j "$jobs"
stop_idle_work

stage tsan-build "${tsan_build[@]}"
stage tsan-tests ctest --test-dir build/tsan --output-on-failure -j "$jobs" --no-tests=ignore

if [[ -n $fuzzing ]]; then
  stage fuzz-build "${fuzz_build[@]}"
  stage fuzz-runs "${fuzz_runs[@]}"
fi
if command -v ccache >/dev/null; then
  ccache --show-stats | grep -E '^(Cacheable calls|  Hits|  Misses)' || true
fi
trap - EXIT
print_stage_table
echo "All tests passed."
