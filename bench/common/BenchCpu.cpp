/*
 * Checks a variant's level against the processor and selects kernels; local statics confine each
 * probe to the first call.
 */
#include "common/BenchCpu.h"

#include "kernels/KernelPointers.h"

bool SkipUnlessSupported(benchmark::State& state, SimdLevel level) {
  static const CpuFeatures features = ReadCpuFeatures(HardwareCpuIdSource());
  if (features.Supports(level)) return true;
  state.SkipWithError("the processor lacks this level");
  return false;
}

void SelectKernelsOnce() {
  static const int selected = DetectCpuAndSelectKernels();
  (void)selected;
}
