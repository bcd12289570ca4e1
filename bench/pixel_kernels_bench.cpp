// Throughput of the pixel kernels: each kernel's portable form and SIMD variants side by side,
// and a plain memcpy of the same number of bytes as the yardstick. Bytes per second count the
// bytes a kernel reads (for fills, the bytes it writes). Sizes: one 1920-sample row, which
// stays in cache, and a whole 1920 x 1080 plane, which does not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "framework/CpuId.h"
#include "kernels/SampleKernels.h"
#include "kernels/simd/SampleKernelsSimd.h"

namespace {

constexpr int kRow = 1920;
constexpr int kPlane = 1920 * 1080;
// Room past the count for kernels that round it up to a group.
constexpr int kSlack = 64;

bool ProcessorSupports(SimdLevel level) {
  static const CpuFeatures features = ReadCpuFeatures(HardwareCpuIdSource());
  return features.Supports(level);
}

template <typename In>
std::vector<In> TwelveBitSamples(int count) {
  std::vector<In> samples(size_t(count + kSlack));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = In((i * 2654435761u) >> 20);
  return samples;
}

template <typename Out, typename In>
void RowKernel(benchmark::State& state, Out* (*kernel)(Out*, const In*, int), SimdLevel level) {
  if (!ProcessorSupports(level)) {
    state.SkipWithError("the processor lacks this level");
    return;
  }
  const int count = int(state.range(0));
  const std::vector<In> source = TwelveBitSamples<In>(count);
  std::vector<Out> destination(size_t(count + kSlack));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(destination.data(), source.data(), count));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * count * int64_t(sizeof(In)));
}

template <typename Out, typename Value>
void FillKernel(benchmark::State& state, Out* (*kernel)(Out*, Value, int)) {
  const int count = int(state.range(0));
  std::vector<Out> destination(static_cast<size_t>(count));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel(destination.data(), Value(0x80), count));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * count * int64_t(sizeof(Out)));
}

// memcpy of the bytes a kernel with this input element reads.
void PlainCopy(benchmark::State& state, size_t elementSize) {
  const size_t bytes = size_t(state.range(0)) * elementSize;
  TimeMemcpy(state, bytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

constexpr int kSizes[] = {kRow, kPlane};

template <typename Function, typename... Arguments>
void Register(const std::string& name, Function function, Arguments... arguments) {
  benchmark::internal::Benchmark* benchmark = benchmark::RegisterBenchmark(name.c_str(), function, arguments...);
  for (int size : kSizes) benchmark->Arg(size);
}

// Time of one run over another's, at each size.
void DeclareRatios(const std::string& label, const std::string& numerator,
                   const std::string& denominator) {
  for (int size : kSizes) {
    const std::string suffix = "/" + std::to_string(size);
    DeclareTimeRatio(label + suffix, numerator + suffix, denominator + suffix);
  }
}

template <typename Out, typename In>
struct Variant {
  const char* name;
  SimdLevel level;
  Out* (*kernel)(Out*, const In*, int);
};

template <typename Out, typename In>
void RegisterRowKernel(const std::string& kernel, Out* (*portableKernel)(Out*, const In*, int),
                       const std::vector<Variant<Out, In>>& variants = {}) {
  Register(kernel + "/portable", RowKernel<Out, In>, portableKernel, SimdLevel::None);
  Register(kernel + "/memcpy", PlainCopy, sizeof(In));
  DeclareRatios(kernel + " portable/memcpy", kernel + "/portable", kernel + "/memcpy");
  for (const Variant<Out, In>& variant : variants) {
    const std::string run = kernel + "/" + variant.name;
    Register(run, RowKernel<Out, In>, variant.kernel, variant.level);
    DeclareRatios(std::string(variant.name) + " speed-up over portable", kernel + "/portable", run);
    DeclareRatios(std::string(variant.name) + "/memcpy", run, kernel + "/memcpy");
  }
}

template <typename Out, typename Value>
void RegisterFillKernel(const std::string& kernel, Out* (*portableKernel)(Out*, Value, int)) {
  Register(kernel + "/portable", FillKernel<Out, Value>, portableKernel);
  Register(kernel + "/memcpy", PlainCopy, sizeof(Out));
  DeclareRatios(kernel + " portable/memcpy", kernel + "/portable", kernel + "/memcpy");
}

bool RegisterAll() {
  RegisterFillKernel("FillBytes", portable::FillBytes);
  RegisterFillKernel("FillWords", portable::FillWords);
  RegisterRowKernel<uint8_t, uint8_t>("CopyBytes", portable::CopyBytes,
                                      {{"CopyBytesSse2", SimdLevel::Sse2, CopyBytesSse2},
                                       {"CopyBytesSse2B", SimdLevel::Sse2, CopyBytesSse2B}});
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
