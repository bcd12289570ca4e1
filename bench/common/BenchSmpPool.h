// The program's SMP task pool for benchmarks that run tasks on it: started once, on the CPUs of
// the process's affinity mask (every online CPU unless a taskset narrows it) as the fast cluster,
// stopped at exit. Its workers get real-time priorities when the process may use them, as the
// encoder's do, otherwise normal scheduling; a benchmark that times other coders' threads beside
// the pool's asks for normal scheduling whatever the permissions, so that all run alike.
#pragma once

enum class BenchPoolScheduling { kRealTimeWhenAllowed, kNormal };

// Starts the pool on the first call, scheduled as that call asks; returns how its workers are
// scheduled ("real-time workers" or "normal-priority workers"), for the benchmark's label.
const char* StartBenchSmpPool(BenchPoolScheduling scheduling = BenchPoolScheduling::kRealTimeWhenAllowed);
