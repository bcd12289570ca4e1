// The yardstick most benchmarks measure themselves against: memcpy of the same bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

// Times a memcpy of `bytes` per iteration; the caller sets what the run counts as processed.
void TimeMemcpy(benchmark::State& state, size_t bytes);

// The same as a benchmark of its own: state.range(0) x bytesPerUnit bytes per iteration (the
// bytes a kernel reads or writes for that argument), counted as processed. Register it with the
// kernel's arguments.
void MemcpyYardstick(benchmark::State& state, size_t bytesPerUnit);
