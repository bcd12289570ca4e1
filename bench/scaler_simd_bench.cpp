// Speed of the scaler row kernels that have SIMD variants: the four-tap midpoint rows of the
// plane scaler (four rows into one) and the four-tap line doubling (960 samples into 1920), on
// one 1920-sample output row, which stays in cache. Each runs as its portable kernel and as its
// variant; the yardstick is a memcpy of the larger of the bytes the kernel reads and writes.
// After the runs, per variant: its speed-up over the portable kernel and its time over the
// yardstick.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/BenchCpu.h"
#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "framework/CpuId.h"
#include "kernels/scale/LineKernels.h"
#include "kernels/scale/VerticalKernels.h"
#include "kernels/simd/LineKernelsSimd.h"
#include "kernels/simd/VerticalKernelsSimd.h"

namespace {

constexpr int kRow = 1920;

// Samples of the sample's depth: 8 bits in bytes, 12 bits in words.
template <typename Sample>
std::vector<Sample> Samples(int count, uint32_t seed) {
  std::vector<Sample> samples(static_cast<size_t>(count));
  const uint32_t mask = sizeof(Sample) == 1 ? 0xFF : 0xFFF;
  for (Sample& sample : samples) sample = Sample((seed = seed * 1664525u + 1013904223u) >> 20 & mask);
  return samples;
}

template <typename Sample>
void MidRow(benchmark::State& state, MidRow4TapKernel<Sample> kernel, SimdLevel level) {
  if (!SkipUnlessSupported(state, level)) return;
  const int count = int(state.range(0));
  const std::vector<Sample> r0 = Samples<Sample>(count, 1), r1 = Samples<Sample>(count, 2);
  const std::vector<Sample> r2 = Samples<Sample>(count, 3), r3 = Samples<Sample>(count, 4);
  std::vector<Sample> out(static_cast<size_t>(count));
  for (auto _ : state) {
    kernel(r0.data(), r1.data(), r2.data(), r3.data(), out.data(), count);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 4 * count * int64_t(sizeof(Sample)));
}

template <typename Sample>
void Doubling(benchmark::State& state, LineKernel<Sample> kernel, SimdLevel level) {
  if (!SkipUnlessSupported(state, level)) return;
  const int count = int(state.range(0));
  const std::vector<Sample> source = Samples<Sample>(count / 2, 5);
  std::vector<Sample> out(static_cast<size_t>(count));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(out.data(), count, source.data(), count / 2));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * count * int64_t(sizeof(Sample)));
}

// The kernel's portable run, its variant's and the yardstick's, with the two ratio lines;
// largestBytesPerSample is what the kernel reads or writes per output sample, whichever is more.
template <typename Run, typename Kernel>
void RegisterKernel(const std::string& kernel, Run run, Kernel portableKernel, const std::string& variant,
                    Kernel variantKernel, SimdLevel level, size_t largestBytesPerSample) {
  const std::string suffix = "/" + std::to_string(kRow);
  benchmark::RegisterBenchmark((kernel + "/portable").c_str(), run, portableKernel, SimdLevel::None)->Arg(kRow);
  benchmark::RegisterBenchmark((kernel + "/" + variant).c_str(), run, variantKernel, level)->Arg(kRow);
  benchmark::RegisterBenchmark((kernel + "/memcpy").c_str(), MemcpyYardstick, largestBytesPerSample)->Arg(kRow);
  DeclareTimeRatio(variant + " speed-up over portable", kernel + "/portable" + suffix, kernel + "/" + variant + suffix);
  DeclareTimeRatio(variant + "/memcpy", kernel + "/" + variant + suffix, kernel + "/memcpy" + suffix);
}

bool RegisterAll() {
  RegisterKernel("MidRow4Tap8", MidRow<uint8_t>, MidRow4TapKernel<uint8_t>(portable::MidRow4Tap8),
                 "MidRow4Tap8Sse41", MidRow4TapKernel<uint8_t>(MidRow4Tap8Sse41), SimdLevel::Sse41, 4);
  RegisterKernel("MidRow4Tap16", MidRow<uint16_t>, MidRow4TapKernel<uint16_t>(portable::MidRow4Tap16),
                 "MidRow4Tap16Sse3", MidRow4TapKernel<uint16_t>(MidRow4Tap16Sse3), SimdLevel::Sse3, 8);
  RegisterKernel("Up2Line8", Doubling<uint8_t>, LineKernel<uint8_t>(portable::Up2Line8), "Up2Line8Sse41",
                 LineKernel<uint8_t>(Up2Line8Sse41), SimdLevel::Sse41, 1);
  RegisterKernel("Up2Line16", Doubling<uint16_t>, LineKernel<uint16_t>(portable::Up2Line16), "Up2Line16Ssse3",
                 LineKernel<uint16_t>(Up2Line16Ssse3), SimdLevel::Ssse3, 2);
  return true;
}

const bool registered = RegisterAll();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
