// The yardstick most benchmarks measure themselves against: memcpy of the same bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

// Times a memcpy of `bytes` per iteration; the caller sets what the run counts as processed.
void TimeMemcpy(benchmark::State& state, size_t bytes);
