// The yardsticks that benchmarks time beside their kernels.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

// memcpy of `bytes` bytes from one buffer to another, every iteration; counts the bytes.
void TimePlainCopy(benchmark::State& state, size_t bytes);
