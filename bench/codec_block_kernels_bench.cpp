// Throughput of the codec's block kernels: blocks per second of each kernel over a working set of
// 256 blocks that stays in cache, the portable form and its SIMD forms side by side where there
// are any, each beside a memcpy of the bytes the kernel reads per block; and samples per second
// of CSlice::ReconstructPlane over the three planes of a 1920x272 4:2:0 slice (I and P frames),
// with the portable and the SSSE3 inverse transforms, beside a memcpy of the planes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/slices/Slice.h"
#include "codec/kernels/BlockReconstruction.h"
#include "codec/kernels/BlockStatistics.h"
#include "codec/kernels/BlockTransfers.h"
#include "codec/kernels/Dequantize.h"
#include "codec/kernels/HalfPelInterpolation.h"
#include "codec/kernels/Quantize.h"
#include "codec/kernels/Transform8x8.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec/kernels/simd/BlockKernelsSimd.h"
#include "codec/kernels/simd/Transform8x8Simd.h"
#include "common/BenchCpu.h"
#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "common/OffsetBuffer.h"
#include "framework/CpuId.h"

namespace {

// With 64 values of two bytes a block, each int16_t buffer of the set takes 256 * 128 = 32768
// bytes.
constexpr int kBlocks = 256;
// Counted in samples, not bytes; one line of the plane is therefore 3840 bytes.
constexpr int kPlaneStride = 1920;
constexpr int kBlockValues = 64;

// The inputs every block kernel draws from: contiguous blocks of samples, residuals and
// coefficients of real blocks, a 16-line plane of 12-bit samples at a picture's stride, 8-bit
// blocks, dequantisation steps, and room for every output.
struct BlockData {
  // The contiguous blocks and tables start 64-byte aligned, as the codec's pool gives them.
  OffsetBuffer<int16_t> samples{kBlocks * kBlockValues, 0};       // kBlocks contiguous blocks, 0..4095
  // The range is that of the difference of two 12-bit samples.
  OffsetBuffer<int16_t> residuals{kBlocks * kBlockValues, 0};     // -4095..4095
  // Filled from the residuals by the portable forward transform, so the inverse kernels work on
  // the spectra of blocks and not on unrelated noise.
  OffsetBuffer<int16_t> coefficients{kBlocks * kBlockValues, 0};  // forward transforms of the residuals
  // Held between -20 and 20; with steps of at most 60 the plain product of level and step stays
  // within 1200 either way, far from the 16-bit limits.
  OffsetBuffer<int16_t> levels{kBlocks * kBlockValues, 0};        // small quantised levels
  OffsetBuffer<int16_t> steps{kBlockValues, 0};                   // one table of 64 steps
  OffsetBuffer<uint16_t> quantTable{2 * kBlockValues, 0};         // 64 thresholds, then 64 scales
  std::vector<uint16_t> plane;  // 18 lines of kPlaneStride samples; blocks start on line 1
  OffsetBuffer<uint8_t> bytes{kBlocks * 256, 0};  // kBlocks 16x16 8-bit blocks
  // Shared as the destination of many kernels; its contents are not checked, and one run leaves
  // them to the next.
  OffsetBuffer<int16_t> out{kBlocks * kBlockValues, 0};
  // Each block has a slot of 256 bytes, the size of a packed 16x16 block; the 16x8 and 8x8 forms
  // use the same spacing.
  OffsetBuffer<uint8_t> packed{kBlocks * 256, 0};
  // A 10x10 block needs 100 samples, more than the 64 a slot of the other output buffer holds.
  OffsetBuffer<uint16_t> wideOut{kBlocks * 100, 0};

  // All inputs come from one generator with a fixed seed, so runs of the same build see the same
  // data. The fills draw from it in turn: adding or moving one changes the values of those after
  // it.
  BlockData() {
    std::mt19937 random(1);
    auto fill = [&random](OffsetBuffer<int16_t>& values, int low, int high) {
      std::uniform_int_distribution<int> value(low, high);
      for (int16_t& v : values) v = int16_t(value(random));
    };
    fill(samples, 0, 4095);
    fill(residuals, -4095, 4095);
    fill(levels, -20, 20);
    fill(steps, 1, 60);
    // Thresholds rise from 400 to 400 + 20 * 63 = 1660, while scales fall from 32768 / 40 = 819 to
    // 32768 / 103 = 318. Both halves sit in one array, the scales starting at index 64.
    for (int i = 0; i < kBlockValues; ++i) {
      quantTable[size_t(i)] = uint16_t(400 + 20 * i);
      quantTable[size_t(kBlockValues + i)] = uint16_t(32768 / (40 + i));
    }
    // This has to follow the fill of the residuals. The 8 is the line stride of a contiguous
    // block, and the portable form is used so that the data does not depend on the processor.
    for (int b = 0; b < kBlocks; ++b) {
      portable::ForwardTransform8x8(&residuals[size_t(b) * kBlockValues], 8, &coefficients[size_t(b) * kBlockValues]);
    }
    plane.resize(18 * kPlaneStride);
    for (uint16_t& sample : plane) sample = uint16_t(random() % 4096);
    for (uint8_t& byte : bytes) byte = uint8_t(random());
  }

  // Block b begins at value 64 * b, and b must stay below kBlocks; callers that want a neighbour
  // wrap the index themselves.
  const int16_t* Samples(int b) const { return &samples[size_t(b) * kBlockValues]; }
  const int16_t* Residuals(int b) const { return &residuals[size_t(b) * kBlockValues]; }
  const int16_t* Coefficients(int b) const { return &coefficients[size_t(b) * kBlockValues]; }
  const int16_t* Levels(int b) const { return &levels[size_t(b) * kBlockValues]; }
  const uint16_t* QuantTable() const { return quantTable.data(); }
  // Writable, unlike the input accessors above. Block starts in the plane, by contrast, fall at
  // sample 1920 + 8 * k + 1: block 0 at column 1 and block 238 at column 1905, after which block
  // 239 is back at column 1. The odd column keeps these addresses off the alignment the contiguous
  // blocks have.
  int16_t* Out(int b) { return &out[size_t(b) * kBlockValues]; }
  // Block b's first sample in the plane: 16 blocks side by side per 128 columns, 240 across.
  uint16_t* PlaneAt(int b) { return &plane[size_t(kPlaneStride + (b % 239) * 8 + 1)]; }
};

BlockData& Data() {
  // Built on the first call, which comes from a run and not from registration. All block kernels
  // share this one object, and the plane is handed out writable, so samples stored there by one
  // benchmark are read by those that run later.
  static BlockData data;
  return data;
}

// Runs `call(data, block)` over the working set per iteration; items are blocks.
template <typename Call>
void RunBlocks(benchmark::State& state, SimdLevel level, Call call) {
  // Returning here comes before any call of the kernel, so instructions of a refused level are not
  // executed.
  if (!SkipUnlessSupported(state, level)) return;
  // Fetched ahead of the loop so that building the set on first use is not timed.
  BlockData& data = Data();
  for (auto _ : state) {
    // The kernel call is a template argument, so the compiler can inline the lambda and the loop
    // adds little to the time of a small kernel.
    for (int b = 0; b < kBlocks; ++b) call(data, b);
    // Makes the compiler treat the stored outputs as observed; without it, stores that nothing
    // reads could be dropped. Kernels that return a value also need DoNotOptimize in their lambda.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBlocks);
}

// memcpy of `bytes` per block over the working set.
void CopyBlocks(benchmark::State& state, size_t bytes) {
  // One copy covers the bytes of the whole set: 128 bytes a block gives 32768 per iteration. That
  // equals one pass of RunBlocks, so the two times can be divided directly.
  TimeMemcpy(state, bytes * kBlocks);
  state.SetItemsProcessed(int64_t(state.iterations()) * kBlocks);
}

// A kernel's portable run, its memcpy yardstick and its ratio.
template <typename Call>
void RegisterKernel(const std::string& kernel, size_t bytesRead, Call call) {
  // The lambda holds its own copy of the call because the benchmark runs long after this function
  // has returned.
  benchmark::RegisterBenchmark((kernel + "/portable").c_str(),
                               [call](benchmark::State& state) { RunBlocks(state, SimdLevel::None, call); });
  benchmark::RegisterBenchmark((kernel + "/memcpy").c_str(),
                               [bytesRead](benchmark::State& state) { CopyBlocks(state, bytesRead); });
  // A ratio is the first run's time over the second's, here how many times as long as a copy the
  // kernel takes. Runs are named by string, so these names must match the registered ones exactly.
  DeclareTimeRatio(kernel + " portable/memcpy", kernel + "/portable", kernel + "/memcpy");
}

// Relies on RegisterKernel having been given the same kernel name, since both ratios refer to its
// portable and memcpy runs. The run is named after the level, so a kernel can have one variant per
// level, as AddBlockClip8x8 has for SSE2 and AVX2.
template <typename Call>
void RegisterVariant(const std::string& kernel, const std::string& variant, SimdLevel level, Call call) {
  const std::string run = kernel + "/" + SimdLevelName(level);
  benchmark::RegisterBenchmark(run.c_str(), [call, level](benchmark::State& state) { RunBlocks(state, level, call); });
  // The portable time comes first here, so a value above 1 means the variant is faster; in the
  // next ratio the variant comes first and a lower value is better.
  DeclareTimeRatio(variant + " speed-up over portable", kernel + "/portable", run);
  DeclareTimeRatio(variant + "/memcpy", run, kernel + "/memcpy");
}

// 64 values of two bytes, 128 in all: the unit in which the byte counts below are mostly given.
constexpr size_t kBlockBytes = kBlockValues * sizeof(int16_t);

// Each kernel is registered in its portable form with the bytes of its inputs, followed by its
// SIMD forms where it has them. Results returned by value go through DoNotOptimize, as a pure
// computation whose result is unused could otherwise be removed.
void RegisterStatistics() {
  RegisterKernel("BlockActivity8x8", kBlockBytes,
                 [](BlockData& d, int b) { benchmark::DoNotOptimize(portable::BlockActivity8x8(d.Residuals(b))); });
  RegisterKernel("BlockVariance8x8", kBlockBytes, [](BlockData& d, int b) {
    benchmark::DoNotOptimize(portable::BlockVariance8x8(d.PlaneAt(b), kPlaneStride));
  });
  RegisterVariant("BlockActivity8x8", "BlockActivity8x8_AVX2", SimdLevel::Avx2,
                  [](BlockData& d, int b) { benchmark::DoNotOptimize(BlockActivity8x8_AVX2(d.Residuals(b))); });
  // This one both returns a value and fills a block, but the yardstick counts just the 128 bytes
  // gathered from the plane.
  RegisterKernel("GatherActivity8x8", kBlockBytes, [](BlockData& d, int b) {
    benchmark::DoNotOptimize(portable::GatherActivity8x8(d.PlaneAt(b), d.Out(b), kPlaneStride));
  });
  RegisterVariant("GatherActivity8x8", "GatherActivity8x8_AVX2", SimdLevel::Avx2, [](BlockData& d, int b) {
    benchmark::DoNotOptimize(GatherActivity8x8_AVX2(d.PlaneAt(b), d.Out(b), kPlaneStride));
  });
  RegisterKernel("CopyStridedBlock8x8", kBlockBytes,
                 [](BlockData& d, int b) { portable::CopyStridedBlock8x8(d.PlaneAt(b), d.Out(b), kPlaneStride); });
  RegisterVariant("CopyStridedBlock8x8", "CopyStridedBlock8x8_AVX2", SimdLevel::Avx2,
                  [](BlockData& d, int b) { CopyStridedBlock8x8_AVX2(d.PlaneAt(b), d.Out(b), kPlaneStride); });
  // Two inputs, a contiguous block and a block at the plane's stride, make 256 bytes; the
  // difference block written out is not counted.
  RegisterKernel("ResidualEnergy8x8", 2 * kBlockBytes, [](BlockData& d, int b) {
    benchmark::DoNotOptimize(portable::ResidualEnergy8x8(d.Samples(b), d.PlaneAt(b), d.Out(b), kPlaneStride));
  });
  RegisterVariant("ResidualEnergy8x8", "ResidualEnergy8x8_AVX2", SimdLevel::Avx2, [](BlockData& d, int b) {
    benchmark::DoNotOptimize(ResidualEnergy8x8_AVX2(d.Samples(b), d.PlaneAt(b), d.Out(b), kPlaneStride));
  });
  RegisterKernel("SubtractStridedBlock8x8", 2 * kBlockBytes, [](BlockData& d, int b) {
    portable::SubtractStridedBlock8x8(d.Samples(b), d.PlaneAt(b), d.Out(b), kPlaneStride);
  });
  RegisterVariant("SubtractStridedBlock8x8", "SubtractStridedBlock8x8_AVX2", SimdLevel::Avx2, [](BlockData& d, int b) {
    SubtractStridedBlock8x8_AVX2(d.Samples(b), d.PlaneAt(b), d.Out(b), kPlaneStride);
  });
  RegisterKernel("BlockEnergy8x8", kBlockBytes,
                 [](BlockData& d, int b) { benchmark::DoNotOptimize(portable::BlockEnergy8x8(d.Residuals(b))); });
  RegisterVariant("BlockEnergy8x8", "BlockEnergy8x8_AVX2", SimdLevel::Avx2,
                  [](BlockData& d, int b) { benchmark::DoNotOptimize(BlockEnergy8x8_AVX2(d.Residuals(b))); });
  // Takes two blocks, b and the one after it. The remainder pairs block 255 with block 0, which
  // keeps the second pointer inside the buffer.
  RegisterKernel("PreferFieldTransform", 2 * kBlockBytes, [](BlockData& d, int b) {
    benchmark::DoNotOptimize(portable::PreferFieldTransform(d.Samples(b), d.Samples((b + 1) % kBlocks)));
  });
  RegisterKernel("FieldLineDiff8x8", 2 * kBlockBytes, [](BlockData& d, int b) {
    portable::FieldLineDiff8x8(d.Out(b), d.Samples(b), d.Samples((b + 1) % kBlocks));
  });
  RegisterKernel("FrameLineDiff8x8", 2 * kBlockBytes, [](BlockData& d, int b) {
    portable::FrameLineDiff8x8(d.Out(b), d.Samples(b), d.Samples((b + 1) % kBlocks));
  });
  RegisterVariant("FieldLineDiff8x8", "FieldLineDiff8x8_SSE2", SimdLevel::Sse2, [](BlockData& d, int b) {
    FieldLineDiff8x8_SSE2(d.Out(b), d.Samples(b), d.Samples((b + 1) % kBlocks));
  });
  RegisterVariant("FrameLineDiff8x8", "FrameLineDiff8x8_SSE2", SimdLevel::Sse2, [](BlockData& d, int b) {
    FrameLineDiff8x8_SSE2(d.Out(b), d.Samples(b), d.Samples((b + 1) % kBlocks));
  });
  // The input is a 16x16 block of single bytes, hence 256 and not a multiple of the 16-bit block
  // size by way of samples.
  RegisterKernel("PreferFieldMotion16x16", 256, [](BlockData& d, int b) {
    benchmark::DoNotOptimize(portable::PreferFieldMotion16x16(&d.bytes[size_t(b) * 256]));
  });
  RegisterVariant("PreferFieldMotion16x16", "PreferFieldMotion16x16_SSE2", SimdLevel::Sse2, [](BlockData& d, int b) {
    benchmark::DoNotOptimize(PreferFieldMotion16x16_SSE2(&d.bytes[size_t(b) * 256]));
  });
  // The samples lie in 0..4095, so reading them as unsigned gives the same numbers. The length in
  // the name becomes part of the run names, as in "SumOfSquares/64/portable".
  RegisterKernel("SumOfSquares/64", kBlockBytes, [](BlockData& d, int b) {
    benchmark::DoNotOptimize(portable::SumOfSquares(reinterpret_cast<const uint16_t*>(d.Samples(b)), kBlockValues));
  });
  RegisterKernel("SumOfSquaredDiffs/64", 2 * kBlockBytes, [](BlockData& d, int b) {
    benchmark::DoNotOptimize(portable::SumOfSquaredDiffs(d.Samples(b), d.Residuals(b), kBlockValues));
  });
}

void RegisterTransfers() {
  // Nothing is read here, so the yardstick copies the 128 bytes the kernel writes.
  RegisterKernel("ClearBlock8x8", kBlockBytes, [](BlockData& d, int b) { portable::ClearBlock8x8(d.Out(b)); });
  RegisterVariant("ClearBlock8x8", "ClearBlock8x8_SSE2", SimdLevel::Sse2,
                  [](BlockData& d, int b) { ClearBlock8x8_SSE2(d.Out(b)); });
  RegisterKernel("CopyBlock8x8", kBlockBytes,
                 [](BlockData& d, int b) { portable::CopyBlock8x8(d.Out(b), d.Samples(b)); });
  RegisterVariant("CopyBlock8x8", "CopyBlock8x8_SSE2", SimdLevel::Sse2,
                  [](BlockData& d, int b) { CopyBlock8x8_SSE2(d.Out(b), d.Samples(b)); });
  // The residuals go down to -4095, so the data includes values that no unsigned sample can hold
  // and the clip has work to do.
  RegisterKernel("PutBlockClip8x8", kBlockBytes,
                 [](BlockData& d, int b) { portable::PutBlockClip8x8(d.Residuals(b), d.PlaneAt(b), kPlaneStride); });
  RegisterVariant("PutBlockClip8x8", "PutBlockClip8x8_AVX2", SimdLevel::Avx2,
                  [](BlockData& d, int b) { PutBlockClip8x8_AVX2(d.Residuals(b), d.PlaneAt(b), kPlaneStride); });
  // The plane is input and output at once, so it counts beside the residuals, and each pass starts
  // from the samples the previous pass left.
  RegisterKernel("AddBlockClip8x8", 2 * kBlockBytes,
                 [](BlockData& d, int b) { portable::AddBlockClip8x8(d.PlaneAt(b), d.Residuals(b), kPlaneStride); });
  RegisterVariant("AddBlockClip8x8", "AddBlockClip8x8_SSE2", SimdLevel::Sse2,
                  [](BlockData& d, int b) { AddBlockClip8x8_SSE2(d.PlaneAt(b), d.Residuals(b), kPlaneStride); });
  RegisterVariant("AddBlockClip8x8", "AddBlockClip8x8_AVX2", SimdLevel::Avx2,
                  [](BlockData& d, int b) { AddBlockClip8x8_AVX2(d.PlaneAt(b), d.Residuals(b), kPlaneStride); });
  // The count of two blocks takes in the destination, which is combined with the levels and not
  // merely overwritten.
  RegisterKernel("OrBlock8x8", 2 * kBlockBytes, [](BlockData& d, int b) {
    portable::OrBlock8x8(d.Levels(b), reinterpret_cast<uint16_t*>(d.Out(b)));
  });
  RegisterVariant("OrBlock8x8", "OrBlock8x8_SSE2", SimdLevel::Sse2, [](BlockData& d, int b) {
    OrBlock8x8_SSE2(d.Levels(b), reinterpret_cast<uint16_t*>(d.Out(b)));
  });
  // A 16x16 block of 16-bit samples is 512 bytes, four 8x8 blocks. The index is taken modulo 16,
  // so the starts run from column 1 to column 121 and reading stays within columns 1 to 136, with
  // neighbouring blocks overlapping by half.
  RegisterKernel("Pack16x16To8Bit", 4 * kBlockBytes, [](BlockData& d, int b) {
    portable::Pack16x16To8Bit(d.PlaneAt(b % 16), &d.packed[size_t(b) * 256], kPlaneStride);
  });
  RegisterVariant("Pack16x16To8Bit", "Pack16x16To8Bit_SSE2", SimdLevel::Sse2, [](BlockData& d, int b) {
    Pack16x16To8Bit_SSE2(d.PlaneAt(b % 16), &d.packed[size_t(b) * 256], kPlaneStride);
  });
  RegisterVariant("Pack16x16To8Bit", "Pack16x16To8Bit_AVX2", SimdLevel::Avx2, [](BlockData& d, int b) {
    Pack16x16To8Bit_AVX2(d.PlaneAt(b % 16), &d.packed[size_t(b) * 256], kPlaneStride);
  });
  // Half the height of the kernel above, so 256 bytes are read; the starts again spread over the
  // width of the plane.
  RegisterKernel("Pack16x8To8Bit", 2 * kBlockBytes, [](BlockData& d, int b) {
    portable::Pack16x8To8Bit(d.PlaneAt(b), &d.packed[size_t(b) * 256], kPlaneStride);
  });
  RegisterVariant("Pack16x8To8Bit", "Pack16x8To8Bit_SSE2", SimdLevel::Sse2, [](BlockData& d, int b) {
    Pack16x8To8Bit_SSE2(d.PlaneAt(b), &d.packed[size_t(b) * 256], kPlaneStride);
  });
  RegisterVariant("Pack16x8To8Bit", "Pack16x8To8Bit_AVX2", SimdLevel::Avx2, [](BlockData& d, int b) {
    Pack16x8To8Bit_AVX2(d.PlaneAt(b), &d.packed[size_t(b) * 256], kPlaneStride);
  });
  RegisterKernel("Pack8x8To8Bit", kBlockBytes, [](BlockData& d, int b) {
    portable::Pack8x8To8Bit(d.PlaneAt(b), &d.packed[size_t(b) * 256], kPlaneStride);
  });
  RegisterVariant("Pack8x8To8Bit", "Pack8x8To8Bit_SSE2", SimdLevel::Sse2, [](BlockData& d, int b) {
    Pack8x8To8Bit_SSE2(d.PlaneAt(b), &d.packed[size_t(b) * 256], kPlaneStride);
  });
  RegisterVariant("Pack8x8To8Bit", "Pack8x8To8Bit_AVX2", SimdLevel::Avx2, [](BlockData& d, int b) {
    Pack8x8To8Bit_AVX2(d.PlaneAt(b), &d.packed[size_t(b) * 256], kPlaneStride);
  });
  // Seen as unsigned, negative residuals become large numbers: -1 is compared as 65535.
  RegisterKernel("MaxBlock8x8", 2 * kBlockBytes, [](BlockData& d, int b) {
    portable::MaxBlock8x8(reinterpret_cast<uint16_t*>(d.Out(b)), reinterpret_cast<const uint16_t*>(d.Samples(b)),
                          reinterpret_cast<const uint16_t*>(d.Residuals(b)));
  });
  // The 200 bytes are 10 * 10 samples of two bytes. The plane's blocks start one line and one
  // column in, which leaves room for a border around them.
  RegisterKernel("CopyBorderedBlock10x10", 200, [](BlockData& d, int b) {
    portable::CopyBorderedBlock10x10(&d.wideOut[size_t(b) * 100], d.PlaneAt(b), kPlaneStride);
  });
}

// The forward kernels take the residuals and the inverse ones the coefficients derived from them,
// so both directions work on the same blocks.
void RegisterTransforms() {
  RegisterKernel("ForwardTransform8x8", kBlockBytes,
                 [](BlockData& d, int b) { portable::ForwardTransform8x8(d.Residuals(b), 8, d.Out(b)); });
  RegisterVariant("ForwardTransform8x8", "ForwardTransform8x8_SSSE3", SimdLevel::Ssse3,
                  [](BlockData& d, int b) { ForwardTransform8x8_SSSE3(d.Residuals(b), 8, d.Out(b)); });
  RegisterKernel("InverseTransform8x8", kBlockBytes,
                 [](BlockData& d, int b) { portable::InverseTransform8x8(d.Coefficients(b), d.Out(b)); });
  RegisterVariant("InverseTransform8x8", "InverseTransform8x8_SSSE3", SimdLevel::Ssse3,
                  [](BlockData& d, int b) { InverseTransform8x8_SSSE3(d.Coefficients(b), d.Out(b)); });
  // Counted as half a block, 64 bytes or 32 coefficients, against the full 128 of the complete
  // inverse.
  RegisterKernel("InverseTransformLow8x8", kBlockBytes / 2,
                 [](BlockData& d, int b) { portable::InverseTransformLow8x8(d.Coefficients(b), d.Out(b)); });
  RegisterVariant("InverseTransformLow8x8", "InverseTransformLow8x8_SSSE3", SimdLevel::Ssse3,
                  [](BlockData& d, int b) { InverseTransformLow8x8_SSSE3(d.Coefficients(b), d.Out(b)); });
  // A single coefficient is passed by value, so the yardstick copies just 2 bytes a block while
  // the kernel fills a whole one. The ratio to memcpy is therefore high by construction and does
  // not compare with those of the other transforms.
  RegisterKernel("InverseTransformDc8x8", 2,
                 [](BlockData& d, int b) { portable::InverseTransformDc8x8(d.Coefficients(b)[0], d.Out(b)); });
}

// The put kernels count the coefficients alone, whereas the add kernels also read the samples
// already in the plane. Both write there, so the plane's contents change from run to run.
void RegisterReconstruction() {
  RegisterKernel("InversePut8x8", kBlockBytes,
                 [](BlockData& d, int b) { portable::InversePut8x8(d.Coefficients(b), d.PlaneAt(b), kPlaneStride); });
  RegisterKernel("InverseLowPut8x8", kBlockBytes / 2, [](BlockData& d, int b) {
    portable::InverseLowPut8x8(d.Coefficients(b), d.PlaneAt(b), kPlaneStride);
  });
  RegisterKernel("InverseDcPut8x8", 2, [](BlockData& d, int b) {
    portable::InverseDcPut8x8(d.Coefficients(b)[0], d.PlaneAt(b), kPlaneStride);
  });
  RegisterKernel("InverseAdd8x8", 2 * kBlockBytes,
                 [](BlockData& d, int b) { portable::InverseAdd8x8(d.Coefficients(b), d.PlaneAt(b), kPlaneStride); });
  RegisterKernel("InverseLowAdd8x8", 2 * kBlockBytes, [](BlockData& d, int b) {
    portable::InverseLowAdd8x8(d.Coefficients(b), d.PlaneAt(b), kPlaneStride);
  });
  // The 128 bytes are the samples read back from the plane; the two bytes of the coefficient are
  // left out.
  RegisterKernel("InverseDcAdd8x8", kBlockBytes, [](BlockData& d, int b) {
    portable::InverseDcAdd8x8(d.Coefficients(b)[0], d.PlaneAt(b), kPlaneStride);
  });
  // Thresholds and scales of a mid quality: most coefficients of real blocks quantise to 0.
  RegisterKernel("QuantizeAndClassify8x8", 2 * kBlockBytes, [](BlockData& d, int b) {
    // The second output goes into the next block's slot, which the following call overwrites as
    // its first output. This keeps the two outputs of one call apart without another buffer, and
    // the remainder sends block 255's to slot 0.
    benchmark::DoNotOptimize(portable::QuantizeAndClassify8x8(d.Coefficients(b), d.QuantTable(), d.Out(b),
                                                              reinterpret_cast<uint16_t*>(d.Out((b + 1) % kBlocks))));
  });
  RegisterVariant("QuantizeAndClassify8x8", "QuantizeAndClassify8x8_SSSE3", SimdLevel::Ssse3, [](BlockData& d, int b) {
    benchmark::DoNotOptimize(QuantizeAndClassify8x8_SSSE3(d.Coefficients(b), d.QuantTable(), d.Out(b),
                                                          reinterpret_cast<uint16_t*>(d.Out((b + 1) % kBlocks))));
  });
  RegisterVariant("QuantizeAndClassify8x8", "QuantizeAndClassify8x8_AVX2", SimdLevel::Avx2, [](BlockData& d, int b) {
    benchmark::DoNotOptimize(QuantizeAndClassify8x8_AVX2(d.Coefficients(b), d.QuantTable(), d.Out(b),
                                                         reinterpret_cast<uint16_t*>(d.Out((b + 1) % kBlocks))));
  });
  // The one table of 64 steps serves all blocks; it is counted for each block beside the levels,
  // as the kernel reads it each time.
  RegisterKernel("DequantizeBlock8x8", 2 * kBlockBytes,
                 [](BlockData& d, int b) { portable::DequantizeBlock8x8(d.Levels(b), d.steps.data(), d.Out(b)); });
  RegisterVariant("DequantizeBlock8x8", "DequantizeBlock8x8_SSE2", SimdLevel::Sse2,
                  [](BlockData& d, int b) { DequantizeBlock8x8_SSE2(d.Levels(b), d.steps.data(), d.Out(b)); });
  RegisterVariant("DequantizeBlock8x8", "DequantizeBlock8x8_AVX2", SimdLevel::Avx2,
                  [](BlockData& d, int b) { DequantizeBlock8x8_AVX2(d.Levels(b), d.steps.data(), d.Out(b)); });
  RegisterKernel("DequantizeBlockLow8x8", kBlockBytes / 2,
                 [](BlockData& d, int b) { portable::DequantizeBlockLow8x8(d.Levels(b), d.steps.data(), d.Out(b)); });
  RegisterVariant("DequantizeBlockLow8x8", "DequantizeBlockLow8x8_SSE2", SimdLevel::Sse2,
                  [](BlockData& d, int b) { DequantizeBlockLow8x8_SSE2(d.Levels(b), d.steps.data(), d.Out(b)); });
  RegisterVariant("DequantizeBlockLow8x8", "DequantizeBlockLow8x8_AVX2", SimdLevel::Avx2,
                  [](BlockData& d, int b) { DequantizeBlockLow8x8_AVX2(d.Levels(b), d.steps.data(), d.Out(b)); });
}

// The 12-bit interpolators of motion-compensated prediction, from the plane into a contiguous
// block as the reconstruction calls them.
using InterpolateCall = void (*)(const uint16_t*, uint16_t*, int, int);

// Both forms share one signature, so plain function pointers are captured here and each block
// costs an indirect call in either form. The count is in samples read, not written, and is turned
// into bytes for the yardstick; the final 8 is the stride of the contiguous output block.
void RegisterInterpolator(const std::string& kernel, InterpolateCall portableForm, InterpolateCall sse2Form,
                          int samples) {
  RegisterKernel(kernel, size_t(samples) * sizeof(uint16_t), [portableForm](BlockData& d, int b) {
    portableForm(d.PlaneAt(b), reinterpret_cast<uint16_t*>(d.Out(b)), kPlaneStride, 8);
  });
  RegisterVariant(kernel, kernel + "_SSE2", SimdLevel::Sse2, [sse2Form](BlockData& d, int b) {
    sse2Form(d.PlaneAt(b), reinterpret_cast<uint16_t*>(d.Out(b)), kPlaneStride, 8);
  });
}

// A half-sample step needs one more column or line than the block has: 9 * 8 = 72 samples
// horizontally, 8 * 9 = 72 vertically and 9 * 9 = 81 in both directions, against 64 for the plain
// copy.
void RegisterInterpolation() {
  RegisterInterpolator("Interp8x8Copy", portable::Interp8x8Copy, Interp8x8Copy_SSE2, 64);
  RegisterInterpolator("Interp8x8HalfH", portable::Interp8x8HalfH, Interp8x8HalfH_SSE2, 72);
  RegisterInterpolator("Interp8x8HalfV", portable::Interp8x8HalfV, Interp8x8HalfV_SSE2, 72);
  RegisterInterpolator("Interp8x8HalfHV", portable::Interp8x8HalfHV, Interp8x8HalfHV_SSE2, 81);
  RegisterInterpolator("Interp4x4Copy", portable::Interp4x4Copy, Interp4x4Copy_SSE2, 16);
}

// ---- ReconstructPlane on a whole slice.

constexpr int kSliceWidth = 1920;
// A multiple of 16: ReconstructSlice passes 272 / 16 = 17 as the row count.
constexpr int kSliceHeight = 272;

// A 4:2:0 slice as quantisation leaves it: a mix of block classes, about half the blocks of a
// P frame coded, a third of those intra.
struct SliceData {
  // Holds pointers into the vectors below, which must live as long as it does; a copy of this
  // struct would still point into the vectors of its source.
  zeml5::CSlice slice{};
  std::vector<BlockRecord> records[zeml5::kPlanes];
  std::vector<int16_t> levels[zeml5::kPlanes];
  std::vector<int16_t> tables;
  std::vector<uint16_t> planes[zeml5::kPlanes];

  explicit SliceData(int32_t frameType) {
    std::mt19937 random(2);
    slice.width = kSliceWidth;
    slice.height = kSliceHeight;
    slice.uvWidth = kSliceWidth / 2;
    slice.uvHeight = kSliceHeight / 2;
    slice.samplingType = zeml5::kSampling420;
    slice.frameType = frameType;
    tables.resize(size_t(zeml5::kDequantTables) * zeml5::kDequantTableWords);
    for (int16_t& step : tables) step = int16_t(1 + random() % 40);
    slice.dequantTables = tables.data();
    // The low corner is listed twice, so a uniform pick gives it half the blocks, and the DC and
    // full classes a quarter each.
    const unsigned classes[] = {kBlockClassDc, kBlockClassLowCorner, kBlockClassLowCorner, kBlockClassFull};
    for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
      // Luma has 1920 * 272 = 522240 samples and so 8160 records of 64; each chroma plane, 960 by
      // 136, has 130560 samples and 2040 records.
      const size_t samples = size_t(slice.PlaneWidth(plane)) * size_t(slice.PlaneHeight(plane));
      records[plane].resize(samples / kBlockValues);
      levels[plane].resize(samples);
      planes[plane].resize(samples);
      for (BlockRecord& record : records[plane]) {
        // One draw feeds several fields: its lowest bit makes about half the blocks active, its
        // remainder by 3 a third of them intra, bits 4 to 7 the quantiser and bits 8 and 9 the
        // class.
        const uint32_t bits = random();
        record.Active = bits % 2;
        record.intra = bits % 3 == 0;
        record.Progressive = 1;
        record.Quant = (bits >> 4) & 15;
        record.Bsize = classes[(bits >> 8) % 4] & 15;
        record.stored_dc = int16_t(random() % 200);
      }
      // The cast to int comes before the subtraction because the generator's type is unsigned: a
      // draw of 3 must give -7 and not wrap around.
      for (int16_t& level : levels[plane]) level = int16_t(int(random() % 21) - 10);
      for (uint16_t& sample : planes[plane]) sample = uint16_t(random() % 4096);
      // Taken after the vectors have their final size; resizing them later would leave the slice
      // with dangling pointers.
      slice.blockInfo[plane] = records[plane].data();
      slice.coefPlanes[plane] = levels[plane].data();
    }
  }

  size_t Samples() const { return planes[0].size() + planes[1].size() + planes[2].size(); }
};

// The pointers of the three transforms at their portable or SSSE3 forms for one run.
struct TransformChoice {
  InverseTransformKernel full;
  InverseTransformKernel low;
};

// Chooses the transforms through the process-wide pointers InverseTransform8x8 and
// InverseTransformLow8x8, so two such runs must not overlap in time. Any level other than None
// selects the SSSE3 pair.
void ReconstructSlice(benchmark::State& state, int32_t frameType, SimdLevel level) {
  // Comes before the pointers are touched, so this early return has nothing to restore.
  if (!SkipUnlessSupported(state, level)) return;
  const TransformChoice chosen = level == SimdLevel::None
                                     ? TransformChoice{portable::InverseTransform8x8, portable::InverseTransformLow8x8}
                                     : TransformChoice{InverseTransform8x8_SSSE3, InverseTransformLow8x8_SSSE3};
  // Read before the assignments below; the pair is put back after the loop so that later code
  // finds the pointers as they were.
  const TransformChoice saved{InverseTransform8x8, InverseTransformLow8x8};
  InverseTransform8x8 = chosen.full;
  InverseTransformLow8x8 = chosen.low;
  // Built anew for each run and outside the timed loop, so each run starts from the same planes
  // whatever an earlier one wrote.
  SliceData data(frameType);
  for (auto _ : state) {
    for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
      // The range 0 to 17 counts rows of the slice and not lines of the plane, so the same numbers
      // serve luma and the half-height chroma planes.
      data.slice.ReconstructPlane(plane, data.planes[plane].data(), 0, kSliceHeight / 16);
    }
    benchmark::ClobberMemory();
  }
  InverseTransform8x8 = saved.full;
  InverseTransformLow8x8 = saved.low;
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(data.Samples()));
}

void CopySlicePlanes(benchmark::State& state) {
  // Comes to 783360, the same as 522240 + 2 * 130560 from SliceData::Samples; the two must agree
  // for the rates and ratios to compare.
  const size_t samples = size_t(kSliceWidth) * kSliceHeight * 3 / 2;
  TimeMemcpy(state, samples * sizeof(uint16_t));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(samples));
}

void RegisterSliceReconstruction() {
  benchmark::RegisterBenchmark("ReconstructPlane/1920x272/memcpy", CopySlicePlanes);
  for (const auto& [frame, type] : {std::pair{"I", zeml5::kFrameI}, std::pair{"P", zeml5::kFrameP}}) {
    const std::string name = std::string("ReconstructPlane/1920x272/") + frame;
    // The arguments after the function are bound to the run and reach ReconstructSlice after the
    // state.
    benchmark::RegisterBenchmark((name + "/portable").c_str(), ReconstructSlice, type, SimdLevel::None);
    benchmark::RegisterBenchmark((name + "/SSSE3").c_str(), ReconstructSlice, type, SimdLevel::Ssse3);
    DeclareTimeRatio(name + " portable/memcpy", name + "/portable", "ReconstructPlane/1920x272/memcpy");
    DeclareTimeRatio(name + " with SSSE3 transforms/memcpy", name + "/SSSE3", "ReconstructPlane/1920x272/memcpy");
    DeclareTimeRatio(name + " SSSE3 transforms speed-up", name + "/portable", name + "/SSSE3");
  }
}

// Returns a value just so that it can initialise the constant below. Here runs and ratios are
// merely recorded; no kernel is called and no working set is built.
bool RegisterAll() {
  RegisterStatistics();
  RegisterTransfers();
  RegisterTransforms();
  RegisterReconstruction();
  RegisterInterpolation();
  RegisterSliceReconstruction();
  return true;
}

// Initialised ahead of main, so the benchmarks and ratios are already in place when
// BenchRatiosMain starts.
const bool registered = RegisterAll();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
