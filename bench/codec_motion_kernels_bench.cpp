// Throughput of the codec's motion kernels: calls per second of each SAD, 16x16 prediction,
// interpolator, average and edge filter over 256 block positions of a plane that stays in cache,
// each beside a memcpy of the bytes the kernel reads per call and each SIMD form beside its
// portable kernel; and PredictSliceBlocks on a
// 1920x272 slice of each chroma type with random motion records, beside a memcpy of the bytes
// it writes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/coding/slices/MotionCompensation.h"
#include "codec/coding/slices/Slice.h"
#include "codec/kernels/MvRecord.h"
#include "codec/kernels/SadKernels.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec/kernels/simd/BlockKernelsSimd.h"
#include "codec/kernels/simd/SadKernelsSimd.h"
#include "common/BenchCpu.h"
#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "framework/CpuId.h"

namespace {

// One timed iteration makes this many calls, one per entry of the position list, so times per
// iteration compare directly between a kernel and its memcpy.
constexpr int kMotionCalls = 256;
constexpr int kMotionStride = 1920;
constexpr int kMotionLines = 40;

// A plane of 8-bit and one of 12-bit samples, contiguous blocks to match, and room for outputs;
// each call takes its block position from a fixed random list (at least one line and column in
// from the plane's edges, so that the half-pel kinds may read above and left).
struct MotionData {
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> samples;
  std::vector<uint8_t> blocks;        // kMotionCalls contiguous 16x16 byte blocks
  // Call i owns samples i * 128 to i * 128 + 127, the second block starting 64 samples after the
  // first.
  std::vector<uint16_t> temporaries;  // two contiguous 8x8 sample blocks per call
  std::vector<uint8_t> byteOut;
  std::vector<uint16_t> sampleOut;
  std::vector<int> positions;

  MotionData() {
    // The fixed seed gives the same samples and positions in each execution, so figures from two
    // executions describe the same work. Adding or reordering draws changes everything drawn after
    // them.
    std::mt19937 random(3);
    bytes.resize(size_t(kMotionStride) * kMotionLines);
    samples.resize(size_t(kMotionStride) * kMotionLines);
    for (uint8_t& b : bytes) b = uint8_t(random());
    // The remainder keeps samples within 12 bits, 0 to 4095.
    for (uint16_t& s : samples) s = uint16_t(random() % 4096);
    blocks.resize(size_t(kMotionCalls) * 256);
    for (uint8_t& b : blocks) b = uint8_t(random());
    temporaries.resize(size_t(kMotionCalls) * 128);
    for (uint16_t& s : temporaries) s = uint16_t(random() % 4096);
    byteOut.resize(size_t(kMotionStride) * kMotionLines);
    sampleOut.resize(size_t(kMotionStride) * kMotionLines);
    for (int i = 0; i < kMotionCalls; ++i) {
      // Lines run from 8 to 15 and columns from 8 to 1895. A 16x16 block therefore ends at column
      // 1910 at most and never wraps into the next line, and 8 lines and columns stay free above
      // and left of it.
      const int line = 8 + int(random() % (kMotionLines - 32));
      const int column = 8 + int(random() % (kMotionStride - 32));
      positions.push_back(line * kMotionStride + column);
    }
  }

  const uint8_t* Bytes(int call) const { return &bytes[size_t(positions[size_t(call)])]; }
  const uint16_t* Samples(int call) const { return &samples[size_t(positions[size_t(call)])]; }
  const uint8_t* Block(int call) const { return &blocks[size_t(call) * 256]; }
  // Temporary(3, 1) starts at 3 * 128 + 64 = 448; which must be 0 or 1 to stay within the call's
  // own pair.
  const uint16_t* Temporary(int call, int which) const { return &temporaries[size_t(call) * 128 + size_t(which) * 64]; }
  // Outputs use the same position list as inputs, but in a separate plane, so the source samples
  // stay unchanged from one benchmark to the next.
  uint8_t* ByteOut(int call) { return &byteOut[size_t(positions[size_t(call)])]; }
  uint16_t* SampleOut(int call) { return &sampleOut[size_t(positions[size_t(call)])]; }
};

// Builds the data on the first call and shares it between all the kernel runs. Registration only
// stores closures that receive it later, so nothing is allocated before a run needs it.
MotionData& Motion() {
  static MotionData data;
  return data;
}

// Times one pass over all the positions per iteration. The level defaults to None for portable
// kernels; a SIMD form passes its own, and the check returns before the kernel is ever called on a
// processor without it.
template <typename Call>
void RunMotionCalls(benchmark::State& state, Call call, SimdLevel level = SimdLevel::None) {
  if (!SkipUnlessSupported(state, level)) return;
  // Fetched before the loop, so that filling the planes on first use is not timed.
  MotionData& data = Motion();
  for (auto _ : state) {
    for (int i = 0; i < kMotionCalls; ++i) call(data, i);
    // Makes the compiler treat the output planes as read here; otherwise stores that nothing reads
    // could be dropped.
    benchmark::ClobberMemory();
  }
  // Turns the item rate into calls per second: 1000 iterations count as 256000 items.
  state.SetItemsProcessed(int64_t(state.iterations()) * kMotionCalls);
}

// A kernel's run, its memcpy yardstick of the bytes it reads per call, and their ratio.
template <typename Call>
void RegisterMotionKernel(const std::string& kernel, size_t bytesRead, Call call) {
  // The closure holds the call by value, since it runs long after the registering function has
  // returned.
  benchmark::RegisterBenchmark((kernel + "/portable").c_str(),
                               [call](benchmark::State& state) { RunMotionCalls(state, call); });
  benchmark::RegisterBenchmark((kernel + "/memcpy").c_str(), [bytesRead](benchmark::State& state) {
    // Copies the bytes of a whole pass, not of one call: a kernel reading 768 bytes is set against
    // 768 * 256 = 196608 bytes.
    TimeMemcpy(state, bytesRead * kMotionCalls);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMotionCalls);
  });
  // Ratios find their runs by name, so these strings must equal the registered ones exactly.
  DeclareTimeRatio(kernel + " portable/memcpy", kernel + "/portable", kernel + "/memcpy");
}

// A SIMD form's run beside its kernel's portable run (registered before it) and its memcpy.
template <typename Call>
void RegisterMotionVariant(const std::string& kernel, const std::string& variant, SimdLevel level, Call call) {
  // This name must differ from "portable" and "memcpy" and be unique per kernel, because the
  // measured times are stored by run name.
  const std::string run = kernel + "/" + SimdLevelName(level);
  benchmark::RegisterBenchmark(run.c_str(),
                               [call, level](benchmark::State& state) { RunMotionCalls(state, call, level); });
  // Portable time stands on top, so 2.00 means the SIMD form takes half the time. The next ratio
  // has the SIMD time on top, and there a smaller figure is the faster kernel.
  DeclareTimeRatio(variant + " speed-up over portable", kernel + "/portable", run);
  DeclareTimeRatio(variant + "/memcpy", run, kernel + "/memcpy");
}

// The bytes a half-pel kernel of rows x columns reads: the block with the row above and the
// column left of it.
constexpr size_t HalfPelBytes(int rows, int columns, size_t element) {
  // A 16x16 byte block counts 17 * 17 = 289 bytes, a 4x4 block of 16-bit samples 5 * 5 * 2 = 50.
  // The callers use this for all four kinds of a size, so those kinds share one yardstick.
  return size_t(rows + 1) * size_t(columns + 1) * element;
}

// Pairs a kernel with the level the processor must support before it may be called.
struct SadForm {
  SimdLevel level;
  SadKernel kernel;
};

struct SadEntry {
  const char* name;
  SadKernel portable;
  // Rows come first here while the kernel names put the width first: Sad16x8 is entered as 8, 16.
  int rows, columns;
  std::vector<SadForm> variants;
};

struct PredictionForm {
  SimdLevel level;
  Predict16x16Kernel kernel;
};

// Needs no block size, unlike SadEntry, because each prediction kernel in the table is 16x16.
struct PredictionEntry {
  const char* name;
  Predict16x16Kernel portable;
  std::vector<PredictionForm> variants;
};

// Registers the SAD and prediction tables by loop, then the kernels whose signatures or read sizes
// fit neither table one by one. Each kernel is registered before its variants, whose ratios refer
// to its portable and memcpy runs.
void RegisterSads() {
  constexpr SimdLevel kSse = SimdLevel::Sse;
  constexpr SimdLevel kSse2 = SimdLevel::Sse2;
  constexpr SimdLevel kSse3 = SimdLevel::Sse3;
  // The 8x8 kernels come with SSE and SSE2 forms, the 16-wide ones with SSE2 and SSE3. A new form
  // needs only another pair in its row.
  const SadEntry sads[] = {
      {"Sad8x8", portable::Sad8x8, 8, 8, {{kSse, Sad8x8_SSE}, {kSse2, Sad8x8_SSE2}}},
      {"Sad8x8HalfH", portable::Sad8x8HalfH, 8, 8, {{kSse, Sad8x8HalfH_SSE}, {kSse2, Sad8x8HalfH_SSE2}}},
      {"Sad8x8HalfV", portable::Sad8x8HalfV, 8, 8, {{kSse, Sad8x8HalfV_SSE}, {kSse2, Sad8x8HalfV_SSE2}}},
      {"Sad8x8HalfHV", portable::Sad8x8HalfHV, 8, 8, {{kSse, Sad8x8HalfHV_SSE}, {kSse2, Sad8x8HalfHV_SSE2}}},
      {"Sad16x8", portable::Sad16x8, 8, 16, {{kSse2, Sad16x8_SSE2}, {kSse3, Sad16x8_SSE3}}},
      {"Sad16x8HalfH", portable::Sad16x8HalfH, 8, 16, {{kSse2, Sad16x8HalfH_SSE2}, {kSse3, Sad16x8HalfH_SSE3}}},
      {"Sad16x8HalfV", portable::Sad16x8HalfV, 8, 16, {{kSse2, Sad16x8HalfV_SSE2}, {kSse3, Sad16x8HalfV_SSE3}}},
      {"Sad16x8HalfHV", portable::Sad16x8HalfHV, 8, 16, {{kSse2, Sad16x8HalfHV_SSE2}, {kSse3, Sad16x8HalfHV_SSE3}}},
      {"Sad16x16", portable::Sad16x16, 16, 16, {{kSse2, Sad16x16_SSE2}, {kSse3, Sad16x16_SSE3}}},
      {"Sad16x16HalfH", portable::Sad16x16HalfH, 16, 16, {{kSse2, Sad16x16HalfH_SSE2}, {kSse3, Sad16x16HalfH_SSE3}}},
      {"Sad16x16HalfV", portable::Sad16x16HalfV, 16, 16, {{kSse2, Sad16x16HalfV_SSE2}, {kSse3, Sad16x16HalfV_SSE3}}},
      {"Sad16x16HalfHV",
       portable::Sad16x16HalfHV,
       16,
       16,
       {{kSse2, Sad16x16HalfHV_SSE2}, {kSse3, Sad16x16HalfHV_SSE3}}},
  };
  for (const SadEntry& entry : sads) {
    // Wraps the portable kernel and its SIMD forms in the same closure, so both are called through
    // a function pointer with equal overhead. The pointer is captured by value because the table
    // is gone when the benchmarks run.
    auto callOf = [](SadKernel kernel) {
      // The sum is otherwise unused; DoNotOptimize keeps the compiler from discarding the call
      // that computes it.
      return
          [kernel](MotionData& d, int i) { benchmark::DoNotOptimize(kernel(d.Bytes(i), d.Block(i), kMotionStride)); };
    };
    // Adds the contiguous block to the half-pel area of the plane: 289 + 256 = 545 bytes for
    // 16x16, 81 + 64 = 145 for 8x8.
    RegisterMotionKernel(entry.name, HalfPelBytes(entry.rows, entry.columns, 1) + size_t(entry.rows * entry.columns),
                         callOf(entry.portable));
    for (const SadForm& form : entry.variants) {
      RegisterMotionVariant(entry.name, std::string(entry.name) + "_" + SimdLevelName(form.level), form.level,
                            callOf(form.kernel));
    }
  }
  const PredictionEntry predictions[] = {
      {"Pred16x16Copy", portable::Pred16x16Copy, {{kSse2, Pred16x16Copy_SSE2}, {kSse3, Pred16x16Copy_SSE3}}},
      {"Pred16x16HalfH", portable::Pred16x16HalfH, {{kSse2, Pred16x16HalfH_SSE2}, {kSse3, Pred16x16HalfH_SSE3}}},
      {"Pred16x16HalfV", portable::Pred16x16HalfV, {{kSse2, Pred16x16HalfV_SSE2}, {kSse3, Pred16x16HalfV_SSE3}}},
      {"Pred16x16HalfHV", portable::Pred16x16HalfHV, {{kSse2, Pred16x16HalfHV_SSE2}, {kSse3, Pred16x16HalfHV_SSE3}}},
  };
  for (const PredictionEntry& entry : predictions) {
    auto callOf = [](Predict16x16Kernel kernel) {
      // There is no result to keep alive; the prediction goes to memory, which the ClobberMemory
      // in RunMotionCalls covers.
      return [kernel](MotionData& d, int i) { kernel(d.Bytes(i), d.ByteOut(i), kMotionStride, kMotionStride); };
    };
    RegisterMotionKernel(entry.name, HalfPelBytes(16, 16, 1), callOf(entry.portable));
    for (const PredictionForm& form : entry.variants) {
      RegisterMotionVariant(entry.name, std::string(entry.name) + "_" + SimdLevelName(form.level), form.level,
                            callOf(form.kernel));
    }
  }
  // Three contiguous blocks are read, 768 bytes. The remainders wrap the neighbours round, so call
  // 255 takes blocks 255, 0 and 1.
  RegisterMotionKernel("SadBiAvg16x16", 3 * 256, [](MotionData& d, int i) {
    benchmark::DoNotOptimize(
        SadBiAvg16x16(d.Block(i), d.Block((i + 1) % kMotionCalls), d.Block((i + 2) % kMotionCalls)));
  });
  RegisterMotionKernel("SadMeanRemoved16x16", 2 * 256, [](MotionData& d, int i) {
    benchmark::DoNotOptimize(portable::SadMeanRemoved16x16(d.Bytes(i), d.Block(i), kMotionStride));
  });
  // The first name must repeat the one registered just above, as it leads to the portable and
  // memcpy runs; the second is only the label of the ratios.
  RegisterMotionVariant("SadMeanRemoved16x16", "SadMeanRemoved16x16_AVX2", SimdLevel::Avx2, [](MotionData& d, int i) {
    benchmark::DoNotOptimize(SadMeanRemoved16x16_AVX2(d.Bytes(i), d.Block(i), kMotionStride));
  });
  RegisterMotionKernel("RemoveMeanDiff16x16", 2 * 256,
                       [](MotionData& d, int i) { RemoveMeanDiff16x16(d.ByteOut(i), d.Block(i)); });
  // One row of 16 bytes from each side, 32 bytes per call.
  RegisterMotionKernel("SadRow16", 2 * 16,
                       [](MotionData& d, int i) { benchmark::DoNotOptimize(SadRow16(d.Bytes(i), d.Block(i))); });
  RegisterMotionKernel("SadContiguous8x8", 2 * 64, [](MotionData& d, int i) {
    benchmark::DoNotOptimize(SadContiguous8x8(d.Block(i), d.Block((i + 1) % kMotionCalls)));
  });
}

// Covers the kernels on 16-bit samples, so every byte count here includes a factor of 2 for the
// sample size.
void RegisterInterpolators() {
  struct InterpEntry {
    const char* name;
    InterpolateKernel kernel;
    int rows, columns;
  };
  // As with the SADs, rows precede columns: the 8x4 kinds are 4 rows of 8.
  const InterpEntry interpolators[] = {
      {"Interp8x8Copy", Interp8x8Copy, 8, 8},   {"Interp8x8HalfH", Interp8x8HalfH, 8, 8},
      {"Interp8x8HalfV", Interp8x8HalfV, 8, 8}, {"Interp8x8HalfHV", Interp8x8HalfHV, 8, 8},
      {"Interp8x4Copy", Interp8x4Copy, 4, 8},   {"Interp8x4HalfH", Interp8x4HalfH, 4, 8},
      {"Interp8x4HalfV", Interp8x4HalfV, 4, 8}, {"Interp8x4HalfHV", Interp8x4HalfHV, 4, 8},
      {"Interp4x4Copy", Interp4x4Copy, 4, 4},   {"Interp4x4HalfH", Interp4x4HalfH, 4, 4},
      {"Interp4x4HalfV", Interp4x4HalfV, 4, 4}, {"Interp4x4HalfHV", Interp4x4HalfHV, 4, 4},
  };
  for (const InterpEntry& entry : interpolators) {
    // Copies the pointer out of the table row, so that the closure does not depend on an array
    // that dies with this function.
    const InterpolateKernel kernel = entry.kernel;
    // An 8x8 kernel counts 9 * 9 * 2 = 162 bytes.
    RegisterMotionKernel(entry.name, HalfPelBytes(entry.rows, entry.columns, 2), [kernel](MotionData& d, int i) {
      kernel(d.Samples(i), d.SampleOut(i), kMotionStride, kMotionStride);
    });
  }
  // The 4x4 chroma interpolators' SIMD forms beside the portable runs above.
  RegisterMotionVariant("Interp4x4HalfH", "Interp4x4HalfH_SSE2", SimdLevel::Sse2, [](MotionData& d, int i) {
    Interp4x4HalfH_SSE2(d.Samples(i), d.SampleOut(i), kMotionStride, kMotionStride);
  });
  RegisterMotionVariant("Interp4x4HalfV", "Interp4x4HalfV_SSE2", SimdLevel::Sse2, [](MotionData& d, int i) {
    Interp4x4HalfV_SSE2(d.Samples(i), d.SampleOut(i), kMotionStride, kMotionStride);
  });
  RegisterMotionVariant("Interp4x4HalfHV", "Interp4x4HalfHV_SSE2", SimdLevel::Sse2, [](MotionData& d, int i) {
    Interp4x4HalfHV_SSE2(d.Samples(i), d.SampleOut(i), kMotionStride, kMotionStride);
  });
  // Two blocks of 64 samples at 2 bytes each, 256 bytes; the 4x4 average below counts 64 in the
  // same way.
  RegisterMotionKernel("AverageBlock8x8", 2 * 64 * 2, [](MotionData& d, int i) {
    AverageBlock8x8(d.SampleOut(i), d.Temporary(i, 0), d.Temporary(i, 1), kMotionStride);
  });
  RegisterMotionKernel("AverageBlock4x4", 2 * 16 * 2, [](MotionData& d, int i) {
    AverageBlock4x4(d.SampleOut(i), d.Temporary(i, 0), d.Temporary(i, 1), kMotionStride);
  });
  // The edge filters receive a single pointer, into the output plane, so they never touch the
  // random source samples that the interpolators read.
  RegisterMotionKernel("FilterTopEdge4", 8 * 4 * 2,
                       [](MotionData& d, int i) { FilterTopEdge4(d.SampleOut(i), kMotionStride); });
  RegisterMotionKernel("FilterLeftEdge8", 8 * 10 * 2,
                       [](MotionData& d, int i) { FilterLeftEdge8(d.SampleOut(i), kMotionStride); });
  RegisterMotionKernel("FilterLeftEdge4", 4 * 8 * 2,
                       [](MotionData& d, int i) { FilterLeftEdge4(d.SampleOut(i), kMotionStride); });
  RegisterMotionVariant("FilterTopEdge4", "FilterTopEdge4_SSE2", SimdLevel::Sse2,
                        [](MotionData& d, int i) { FilterTopEdge4_SSE2(d.SampleOut(i), kMotionStride); });
  RegisterMotionVariant("FilterLeftEdge8", "FilterLeftEdge8_SSE2", SimdLevel::Sse2,
                        [](MotionData& d, int i) { FilterLeftEdge8_SSE2(d.SampleOut(i), kMotionStride); });
  // This form needs SSE4.1 while the other two edge filters need SSE2, so a processor may run
  // those and skip this one.
  RegisterMotionVariant("FilterLeftEdge4", "FilterLeftEdge4_SSE41", SimdLevel::Sse41,
                        [](MotionData& d, int i) { FilterLeftEdge4_SSE41(d.SampleOut(i), kMotionStride); });
}

// ---- PredictSliceBlocks on a whole slice.

constexpr int kPredictWidth = 1920;
// Divides by 8 without remainder, also when halved for 4:2:0 chroma: 34 rows of blocks in 272
// lines, 17 in 136.
constexpr int kPredictHeight = 272;
// Lines above and below every plane: vectors reach at most 9 lines beyond it.
constexpr int kPredictMargin = 16;

// Owns the planes and publishes pointers into them. The pointers stay valid only while the vectors
// keep their buffers: resizing one, or copying the picture and dropping the original, would leave
// the set dangling.
struct PredictionPicture {
  std::vector<uint16_t> storage[zeml5::kPlanes];
  ZemlPictureSet set{};

  // Plane sizes come from the slice, whose dimensions must therefore be filled in first.
  PredictionPicture(const zeml5::CSlice& slice, std::mt19937& random) {
    for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
      const int width = slice.PlaneWidth(plane);
      // The margin is added twice, above and below: a 1920x272 plane gets 304 lines, 583680
      // samples.
      storage[plane].resize(size_t(width) * size_t(slice.PlaneHeight(plane) + 2 * kPredictMargin));
      for (uint16_t& sample : storage[plane]) sample = uint16_t(random() % 4096);
      // Points at the first line after the upper margin, 16 * 1920 = 30720 samples in at full
      // width, so that negative line offsets still land in storage.
      set.planes[plane] = storage[plane].data() + ptrdiff_t(kPredictMargin) * width;
    }
  }
};

// A slice of the chroma type with two random references and random motion records: mostly one
// vector within 16 half samples, a sixth field vectors, a sixth bi-prediction.
struct PredictionSlice {
  zeml5::CSlice slice{};
  // The fixed seed makes each slice of the same type identical. The pictures and the map draw from
  // this one generator in turn, so their order decides the contents.
  std::mt19937 random{4};
  std::vector<MvRecord> map;
  std::unique_ptr<PredictionPicture> reference, secondRef, destination;

  explicit PredictionSlice(int32_t sampling) {
    slice.width = kPredictWidth;
    slice.height = kPredictHeight;
    slice.samplingType = sampling;
    // Chroma width is halved except in 4:4:4 and chroma height only in 4:2:0, giving 960x136,
    // 960x272 and 1920x272. This has to precede the pictures, which are sized from the slice.
    slice.uvWidth = sampling == zeml5::kSampling444 ? kPredictWidth : kPredictWidth / 2;
    slice.uvHeight = sampling == zeml5::kSampling420 ? kPredictHeight / 2 : kPredictHeight;
    reference = std::make_unique<PredictionPicture>(slice, random);
    secondRef = std::make_unique<PredictionPicture>(slice, random);
    destination = std::make_unique<PredictionPicture>(slice, random);
    // The slice's sets refer to planes owned by the pictures in this struct, so the slice must not
    // be used after the struct is gone.
    slice.reference = reference->set;
    slice.secondRef = secondRef->set;
    // One record per 8x8 luma block: 240 * 34 = 8160.
    map.resize(size_t(kPredictWidth / 8) * (kPredictHeight / 8));
    // Components are stored relative to kMvZero. The draw of 0 to 32 less 16 spans -16 to +16 half
    // samples, at most 8 whole samples either way.
    auto component = [this] { return uint16_t(kMvZero - 16 + random() % 33); };
    for (MvRecord& record : map) {
      // Modes 0, 2 and 3 give one vector with ref clear and mode 1 one vector with ref set. Modes
      // 4 and 5 give two vectors, told apart by ref: clear in 4, set in 5.
      const uint32_t mode = random() % 6;
      record = MvRecord{};
      record.x1 = component();
      record.y1 = component();
      record.dual = mode >= 4;
      record.ref = mode == 5 || mode == 1;
      // A single-vector record repeats its first vector in the second pair, so neither pair is
      // left at its default.
      record.x2 = record.dual ? component() : record.x1;
      record.y2 = record.dual ? component() : record.y1;
    }
  }

  size_t WrittenBytes() const {
    // Luma plus two chroma planes at 2 bytes a sample. For 4:2:0 that is (522240 + 261120) * 2 =
    // 1566720 bytes.
    return (size_t(slice.width) * slice.height + 2 * size_t(slice.uvWidth) * slice.uvHeight) * sizeof(uint16_t);
  }
};

void PredictWholeSlice(benchmark::State& state, int32_t sampling) {
  // Built outside the loop, so that only the prediction is timed; each iteration overwrites the
  // same destination.
  PredictionSlice data(sampling);
  for (auto _ : state) {
    zeml5::PredictSliceBlocks(&data.slice, data.map.data(), data.destination->set);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.WrittenBytes()));
}

void CopyWholeSlice(benchmark::State& state, int32_t sampling) {
  // Serves only to get the byte count from the same formula as the prediction run, so that both
  // rates refer to equal amounts.
  const PredictionSlice data(sampling);
  TimeMemcpy(state, data.WrittenBytes());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.WrittenBytes()));
}

void RegisterSlicePrediction() {
  const std::pair<const char*, int32_t> types[] = {
      {"420", zeml5::kSampling420}, {"422", zeml5::kSampling422}, {"444", zeml5::kSampling444}};
  for (const auto& [name, sampling] : types) {
    const std::string run = std::string("PredictSliceBlocks/1920x272/") + name;
    // The sampling type is passed on as an extra argument to the benchmark function at each run.
    benchmark::RegisterBenchmark((run + "/portable").c_str(), PredictWholeSlice, sampling);
    benchmark::RegisterBenchmark((run + "/memcpy").c_str(), CopyWholeSlice, sampling);
    DeclareTimeRatio(run + " portable/memcpy", run + "/portable", run + "/memcpy");
  }
}

// Returns a value only so that a namespace-scope constant can be initialised with it, which makes
// the registration happen.
bool RegisterAllMotion() {
  RegisterSads();
  RegisterInterpolators();
  RegisterSlicePrediction();
  return true;
}

// Initialised before main starts, so the benchmarks and ratios are in place when BenchRatiosMain
// looks for them.
const bool motionRegistered = RegisterAllMotion();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
