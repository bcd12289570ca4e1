// Where the SMP task pool places its workers: the CPUs of the fast and the slow cluster, and the
// pinning of a worker's thread to its cluster. The layer that knows the machine's topology hands
// the pool its policy at start-up (the encoder's CPU topology does so from its static
// initialiser, as it fills the portability layer's pinning hook); without one the pool sees no
// topology: no CPU is named or allowed, every binding is refused with -1 and the workers run
// unpinned, as they do while a topology is not yet known.
#pragma once

#include <cstdint>

struct SmpPinning {
  int (*fastCount)();              // the number of fast (slow) CPUs
  int (*slowCount)();
  int (*fastCpu)(int i);           // CPU number of the i-th fast (j-th slow) core; -1 out of range
  int (*slowCpu)(int j);
  int (*isAllowed)(uint32_t cpu);  // non-zero when the CPU belongs to the fast cluster
  // Pins the calling thread to core n of the cluster, or to the whole cluster for -1: 0, the
  // affinity call's error number, or -1 without a change when no CPU could be chosen.
  int (*bindToFast)(int n);
  int (*bindToSlow)(int n);
  int (*current)();                // the CPU the calling thread runs on at this moment
};

// Hands the pools the policy (null: back to none); the policy must outlive every pool. A pool
// reads it when it creates its workers (CSmpTaskMng::ModuleInit).
void SmpSetPinning(const SmpPinning* pinning);
// The policy in force.
const SmpPinning& SmpPinningPolicy();
