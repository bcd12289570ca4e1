// The program's SMP task pool for benchmarks that run tasks on it: started once, on the CPUs of
// the process's affinity mask (every online CPU unless a taskset narrows it) as the fast cluster,
// stopped at exit. Its workers get real-time priorities when the process may use them, otherwise
// normal scheduling.
#pragma once

// Starts the pool on the first call; returns how its workers are scheduled ("real-time workers"
// or "normal-priority workers"), for the benchmark's label.
const char* StartBenchSmpPool();
