// What the benchmarks need of the processor: whether a variant's level can run here, and the
// kernel pointers set for this processor as the encoder sets them at start-up.
#pragma once

#include <benchmark/benchmark.h>

#include "framework/CpuId.h"

// True when this processor runs code of the level; otherwise the run is skipped with an error
// and false returned, so that a variant the processor lacks never runs.
bool SkipUnlessSupported(benchmark::State& state, SimdLevel level);

// Runs the start-up probe on the first call, so that the pointers hold this processor's variants.
void SelectKernelsOnce();
