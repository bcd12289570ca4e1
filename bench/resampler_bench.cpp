// Speed of the SSE2 forms of the UYVY scaled converters and of the deinterlacer's routines, each
// against its portable kernel and against a memcpy of the larger of the bytes it reads or writes:
// UYVY 1920x1080 into 4:2:0 1280x720 (the 3:2 row routine, luma by nearest sample above 720
// outputs), 720x576 into 1280x720 (the half-pel path, shared with the portable kernel) and
// 1920x1080 into 4:2:2 1280x1080; a 1920x1080 plane with a moving, combed picture deinterlaced
// by the clamp and by the motion search (the picture is put back between iterations, untimed).
// After the runs, per form: its speed-up over the portable kernel and its time over memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/BenchCpu.h"
#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "framework/CpuId.h"
#include "kernels/ByteResamplers.h"
#include "kernels/Deinterlacer.h"
#include "kernels/simd/ByteResamplersSimd.h"

namespace {

std::vector<uint8_t> ResamplerBenchBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  // The seed wraps modulo 2^32; the top byte is taken because the low bits of such a generator
  // repeat after short periods. The same seed gives the same bytes, so the forms of a kernel work
  // on equal input.
  for (uint8_t& byte : bytes) byte = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  return bytes;
}

struct ConverterCase {
  const char* name;
  int width, height, targetWidth, targetHeight;
  bool pairs;  // 4:2:0 target
};

using ConverterKernel = void (*)(const uint8_t*, int, int, int, uint8_t*, uint8_t*, uint8_t*, int, int);

// Times one converter on a packed picture of two bytes a pixel, with the stride given in bytes.
// The case comes by value, since the array it is registered from is gone by the time the benchmark
// runs.
void RunConverter(benchmark::State& state, ConverterKernel kernel, SimdLevel level, ConverterCase c) {
  if (!SkipUnlessSupported(state, level)) return;
  const std::vector<uint8_t> source = ResamplerBenchBytes(size_t(c.width) * size_t(c.height) * 2, 3);
  // 4:2:0 halves the chroma rows, rounding up so that an odd last row has its chroma too: 720 rows
  // give 360, while 4:2:2 keeps all 1080.
  const size_t chromaRows = size_t(c.pairs ? (c.targetHeight + 1) / 2 : c.targetHeight);
  std::vector<uint8_t> y(size_t(c.targetWidth) * size_t(c.targetHeight));
  std::vector<uint8_t> u(size_t(c.targetWidth / 2) * chromaRows), v(u.size());
  for (auto _ : state) {
    kernel(source.data(), c.width, c.height, 2 * c.width, y.data(), u.data(), v.data(), c.targetWidth,
           c.targetHeight);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

constexpr int kPlaneWidth = 1920;
constexpr int kPlaneHeight = 1080;

// A textured picture whose odd field moved 3 samples against the even one, with some noise.
std::vector<uint8_t> CombedPicture() {
  std::vector<uint8_t> picture(size_t(kPlaneWidth) * kPlaneHeight);
  const std::vector<uint8_t> noise = ResamplerBenchBytes(picture.size(), 9);
  for (int y = 0; y < kPlaneHeight; ++y) {
    for (int x = 0; x < kPlaneWidth; ++x) {
      const int moved = x + (y % 2 != 0 ? 3 : 0);
      const int texture = ((moved / 24 + y / 32) % 2 != 0 ? 190 : 50) + (moved * 3 + y) % 17;
      const size_t at = size_t(y) * kPlaneWidth + size_t(x);
      picture[at] = uint8_t(texture + noise[at] % 6);
    }
  }
  return picture;
}

template <typename Call>
void RunDeinterlace(benchmark::State& state, SimdLevel level, Call call) {
  if (!SkipUnlessSupported(state, level)) return;
  const std::vector<uint8_t> picture = CombedPicture();
  DeintContext ctx;
  // The last two arguments are the same 11 and 9 that the motion search calls below pass; keep
  // them in step. A result other than 1 counts as failure and ends the benchmark.
  if (DeintContext::Init(&ctx, kPlaneWidth, kPlaneHeight, 11, 9) != 1) {
    state.SkipWithError("no memory for the deinterlacer's planes");
    return;
  }
  std::vector<uint8_t> dst(picture.size());
  for (auto _ : state) {
    state.PauseTiming();
    // The routines are handed the context and no other source, so the picture goes in through
    // ctx.input; without the copy, a pass would start from what the one before left there.
    std::memcpy(ctx.input, picture.data(), picture.size());
    state.ResumeTiming();
    benchmark::DoNotOptimize(call(dst.data(), &ctx));
    benchmark::ClobberMemory();
  }
  DeintContext::Release(&ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.size()));
}

void Compare(const std::string& family, const std::string& variant) {
  // The first ratio is the portable form's time over the variant's, so above 1 means faster than
  // portable; the second is the variant's time over memcpy's, where lower is better. Both go by
  // the family/form names that RegisterAll registers, so the strings must agree.
  DeclareTimeRatio(variant + " speed-up over portable (" + family + ")", family + "/portable",
                   family + "/" + variant);
  DeclareTimeRatio(variant + "/memcpy (" + family + ")", family + "/" + variant, family + "/memcpy");
}

bool RegisterAll() {
  const ConverterCase cases[] = {
      {"Uyvy1920x1080To420At1280x720", 1920, 1080, 1280, 720, true},
      {"Uyvy720x576To420At1280x720", 720, 576, 1280, 720, true},
      {"Uyvy1920x1080To422At1280x1080", 1920, 1080, 1280, 1080, false},
  };
  for (const ConverterCase& c : cases) {
    const std::string family = c.name;
    const ConverterKernel portableKernel = c.pairs ? portable::Packed422To420Scaled8 : portable::Packed422To422Scaled8;
    const ConverterKernel variantKernel = c.pairs ? Packed422To420Scaled8Sse2 : Packed422To422Scaled8Sse2;
    const std::string variant = c.pairs ? "Packed422To420Scaled8Sse2" : "Packed422To422Scaled8Sse2";
    benchmark::RegisterBenchmark((family + "/portable").c_str(), RunConverter, portableKernel, SimdLevel::None, c);
    benchmark::RegisterBenchmark((family + "/" + variant).c_str(), RunConverter, variantKernel, SimdLevel::Sse2, c);
    const size_t bytes = size_t(c.width) * size_t(c.height) * 2;
    // bytes is captured by value because the lambda runs from main, after this function has
    // returned.
    benchmark::RegisterBenchmark((family + "/memcpy").c_str(), [bytes](benchmark::State& state) {
      TimeMemcpy(state, bytes);
      state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    });
    Compare(family, variant);
  }

  // 2073600 bytes: one byte a sample, the same for the picture read and the one written.
  const size_t planeBytes = size_t(kPlaneWidth) * kPlaneHeight;
  auto memcpyPlane = [planeBytes](benchmark::State& state) {
    TimeMemcpy(state, planeBytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(planeBytes));
  };
  const std::string clamp = "Deinterlace1920x1080Clamp";
  benchmark::RegisterBenchmark((clamp + "/portable").c_str(), [](benchmark::State& state) {
    RunDeinterlace(state, SimdLevel::None, [](uint8_t* dst, DeintContext* ctx) {
      // The 10 must match the one passed to the SSE2 form below, or the two would be timed on
      // different work.
      return DeinterlaceField(dst, kPlaneWidth, kPlaneHeight, 10, ctx);
    });
  });
  benchmark::RegisterBenchmark((clamp + "/DeinterlaceClamp8Sse2").c_str(), [](benchmark::State& state) {
    RunDeinterlace(state, SimdLevel::Sse2, [](uint8_t* dst, DeintContext* ctx) {
      return DeinterlaceClamp8Sse2(dst, kPlaneWidth, kPlaneHeight, 10, ctx);
    });
  });
  benchmark::RegisterBenchmark((clamp + "/memcpy").c_str(), memcpyPlane);
  Compare(clamp, "DeinterlaceClamp8Sse2");

  const std::string search = "Deinterlace1920x1080Search";
  benchmark::RegisterBenchmark((search + "/portable").c_str(), [](benchmark::State& state) {
    RunDeinterlace(state, SimdLevel::None, [](uint8_t* dst, DeintContext* ctx) {
      return DeinterlaceMotion(dst, kPlaneWidth, kPlaneHeight, 2, 6, 10, ctx, 11, 9);
    });
  });
  benchmark::RegisterBenchmark((search + "/DeinterlaceSearch8Sse2").c_str(), [](benchmark::State& state) {
    RunDeinterlace(state, SimdLevel::Sse2, [](uint8_t* dst, DeintContext* ctx) {
      return DeinterlaceSearch8Sse2(dst, kPlaneWidth, kPlaneHeight, 2, 6, 10, ctx, 11, 9);
    });
  });
  benchmark::RegisterBenchmark((search + "/memcpy").c_str(), memcpyPlane);
  Compare(search, "DeinterlaceSearch8Sse2");
  return true;
}

// Runs RegisterAll before main, so that BenchRatiosMain finds the benchmarks and ratios in place.
const bool registered = RegisterAll();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
