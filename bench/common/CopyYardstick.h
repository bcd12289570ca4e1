// The yardstick most benchmarks measure themselves against: memcpy of the same bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

// Times a memcpy of `bytes` per iteration, its destination and source starting the given numbers
// of bytes past a 64-byte boundary; the caller sets what the run counts as processed.
void TimeMemcpy(benchmark::State& state, size_t bytes, size_t destinationOffset = 0, size_t sourceOffset = 0);

// The same as a benchmark of its own: state.range(0) x bytesPerUnit bytes per iteration (the
// bytes a kernel reads or writes for that argument), counted as processed. Register it with the
// kernel's arguments.
void MemcpyYardstick(benchmark::State& state, size_t bytesPerUnit);
