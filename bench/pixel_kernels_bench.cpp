// Throughput of the pixel kernels: each kernel's portable form and SIMD variants side by side,
// and a plain memcpy as the yardstick: of the bytes a kernel reads, and for the widening kernels
// also of the bytes they write. Bytes per second count the bytes a kernel reads (for fills, the
// bytes it writes).
//
// Sizes: a 1920-sample row, which stays in cache; a whole 1920 x 1080 plane, which stays in the
// last-level cache; and a DRAM-bound case whose source or destination, the larger of the two, is
// a 3840 x 2160 plane of 16-bit words. The byte copy, the shared copy of the whole system, is
// also timed on rows of 720, 1280, 3840 and 4096 bytes, and each size once more with source and
// destination 1 and 3 bytes past a 64-byte boundary.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/BenchCpu.h"
#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "common/OffsetBuffer.h"
#include "framework/CpuId.h"
#include "kernels/SampleKernels.h"
#include "kernels/simd/SampleKernelsSimd.h"

namespace {

constexpr int kRow = 1920;
constexpr int kPlane = 1920 * 1080;
constexpr int kDramPlaneBytes = 3840 * 2160 * 2;
// Room past the count for kernels that round it up to a group.
constexpr int kSlack = 64;
// Byte offsets past a 64-byte boundary in the misaligned case.
constexpr size_t kMisalignedDestination = 1;
constexpr size_t kMisalignedSource = 3;

// One timed case: a count of elements, aligned or not.
struct Case {
  int count;
  bool misaligned;
  std::string Name() const { return std::to_string(count) + (misaligned ? "/misaligned" : "/aligned"); }
};

// The row, the plane and the DRAM-bound case, aligned, for kernels whose larger element has this
// size.
std::vector<Case> StandardCases(size_t largerElement) {
  return {{kRow, false}, {kPlane, false}, {int(kDramPlaneBytes / largerElement), false}};
}

std::vector<Case> ByteCopyCases() {
  std::vector<Case> cases;
  for (const int count : {720, 1280, kRow, 3840, 4096, kPlane, kDramPlaneBytes}) {
    cases.push_back({count, false});
    cases.push_back({count, true});
  }
  return cases;
}

// Room for count elements and the slack past them, aligned or not.
template <typename T>
OffsetBuffer<T> Buffer(int count, size_t offsetBytes) {
  return OffsetBuffer<T>(size_t(count) + kSlack, offsetBytes);
}

size_t DestinationOffset(bool misaligned) { return misaligned ? kMisalignedDestination : 0; }
size_t SourceOffset(bool misaligned) { return misaligned ? kMisalignedSource : 0; }

template <typename In>
void FillTwelveBitSamples(In* samples, int count) {
  for (int i = 0; i < count + kSlack; ++i) samples[i] = In((uint32_t(i) * 2654435761u) >> 20);
}

// range(0): the count; range(1): 1 for the misaligned case.
template <typename Out, typename In>
void RowKernel(benchmark::State& state, Out* (*kernel)(Out*, const In*, int), SimdLevel level) {
  if (!SkipUnlessSupported(state, level)) return;
  const int count = int(state.range(0));
  const bool misaligned = state.range(1) != 0;
  OffsetBuffer<In> source = Buffer<In>(count, SourceOffset(misaligned));
  OffsetBuffer<Out> destination = Buffer<Out>(count, DestinationOffset(misaligned));
  FillTwelveBitSamples(source.data(), count);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(destination.data(), source.data(), count));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * count * int64_t(sizeof(In)));
}

template <typename Out, typename Value>
void FillKernel(benchmark::State& state, Out* (*kernel)(Out*, Value, int)) {
  const int count = int(state.range(0));
  OffsetBuffer<Out> destination = Buffer<Out>(count, DestinationOffset(state.range(1) != 0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(destination.data(), Value(0x80), count));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * count * int64_t(sizeof(Out)));
}

// memcpy of count elements of this size, misaligned as the kernel's case is.
void PlainCopy(benchmark::State& state, size_t elementSize) {
  const size_t bytes = size_t(state.range(0)) * elementSize;
  const bool misaligned = state.range(1) != 0;
  TimeMemcpy(state, bytes, DestinationOffset(misaligned), SourceOffset(misaligned));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

template <typename Function, typename... Arguments>
void Register(const std::string& name, const std::vector<Case>& cases, Function function, Arguments... arguments) {
  benchmark::internal::Benchmark* benchmark = benchmark::RegisterBenchmark(name.c_str(), function, arguments...);
  for (const Case& c : cases) benchmark->Args({c.count, c.misaligned ? 1 : 0});
}

// Google Benchmark's name for a case of a run.
std::string RunName(const std::string& run, const Case& c) {
  return run + "/" + std::to_string(c.count) + "/" + (c.misaligned ? "1" : "0");
}

// Time of one run over another's, in each case.
void DeclareRatios(const std::string& label, const std::string& numerator, const std::string& denominator,
                   const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    DeclareTimeRatio(label + "/" + c.Name(), RunName(numerator, c), RunName(denominator, c));
  }
}

template <typename Out, typename In>
struct Variant {
  const char* name;
  SimdLevel level;
  Out* (*kernel)(Out*, const In*, int);
};

// The portable kernel with the memcpy yardsticks: of the bytes it reads, and of the bytes it
// writes when it widens.
template <typename Out, typename In>
void RegisterRowKernel(const std::string& kernel, Out* (*portableKernel)(Out*, const In*, int),
                       const std::vector<Variant<Out, In>>& variants = {},
                       const std::vector<Case>& cases = StandardCases(std::max(sizeof(Out), sizeof(In)))) {
  Register(kernel + "/portable", cases, RowKernel<Out, In>, portableKernel, SimdLevel::None);
  Register(kernel + "/memcpy", cases, PlainCopy, sizeof(In));
  DeclareRatios(kernel + " portable/memcpy", kernel + "/portable", kernel + "/memcpy", cases);
  if constexpr (sizeof(Out) > sizeof(In)) {
    Register(kernel + "/memcpy-output", cases, PlainCopy, sizeof(Out));
    DeclareRatios(kernel + " portable/memcpy-output", kernel + "/portable", kernel + "/memcpy-output", cases);
  }
  for (const Variant<Out, In>& variant : variants) {
    const std::string run = kernel + "/" + variant.name;
    Register(run, cases, RowKernel<Out, In>, variant.kernel, variant.level);
    DeclareRatios(std::string(variant.name) + " speed-up over portable", kernel + "/portable", run, cases);
    DeclareRatios(std::string(variant.name) + "/memcpy", run, kernel + "/memcpy", cases);
  }
}

template <typename Out, typename Value>
void RegisterFillKernel(const std::string& kernel, Out* (*portableKernel)(Out*, Value, int)) {
  const std::vector<Case> cases = StandardCases(sizeof(Out));
  Register(kernel + "/portable", cases, FillKernel<Out, Value>, portableKernel);
  Register(kernel + "/memcpy", cases, PlainCopy, sizeof(Out));
  DeclareRatios(kernel + " portable/memcpy", kernel + "/portable", kernel + "/memcpy", cases);
}

bool RegisterAll() {
  RegisterFillKernel("FillBytes", portable::FillBytes);
  RegisterFillKernel("FillWords", portable::FillWords);
  RegisterRowKernel<uint8_t, uint8_t>("CopyBytes", portable::CopyBytes,
                                      {{"CopyBytesSse2", SimdLevel::Sse2, CopyBytesSse2},
                                       {"CopyBytesSse2B", SimdLevel::Sse2, CopyBytesSse2B}},
                                      ByteCopyCases());
  RegisterRowKernel("CopyWords", portable::CopyWords);
  RegisterRowKernel("BytesTo12Bit", portable::BytesTo12Bit);
  RegisterRowKernel("BytesToWordsHigh", portable::BytesToWordsHigh);
  RegisterRowKernel("WordsShiftUp4", portable::WordsShiftUp4);
  RegisterRowKernel<uint8_t, uint16_t>(
      "WordsTo8Bit", portable::WordsTo8Bit,
      {{"WordsTo8BitSse2", SimdLevel::Sse2, WordsTo8BitSse2},
       {"WordsTo8BitAvx2", SimdLevel::Avx2, WordsTo8BitAvx2},
       {"WordsTo8BitAvx2B", SimdLevel::Avx2, WordsTo8BitAvx2B}});
  RegisterRowKernel("Words16To12Bit", portable::Words16To12Bit);
  RegisterRowKernel("Words16To8Bit", portable::Words16To8Bit);
  return true;
}

const bool registered = RegisterAll();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
