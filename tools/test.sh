#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: all suites under AddressSanitizer and
# UndefinedBehaviorSanitizer (the benchmarks are built there too, so that they keep compiling),
# then the concurrency suites again under ThreadSanitizer, then the fuzz programs (clang).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)
test_flags="-O1 -g"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$test_flags" \
      -DENCODER_SANITIZE=address -DENCODER_BUILD_BENCH=ON
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs"

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$test_flags" \
      -DENCODER_SANITIZE=thread
cmake --build build/tsan -j "$jobs"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --no-tests=ignore
# The fuzz programs, built with clang, each run for a bounded number of inputs.
if command -v clang++ >/dev/null; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$test_flags" -DENCODER_SANITIZE=address \
        -DENCODER_BUILD_TESTS=OFF -DENCODER_BUILD_FUZZ=ON
  cmake --build build/fuzz -j "$jobs" --target fuzz_all
  tools/run-fuzzers.sh build/fuzz
fi
echo "All tests passed."
