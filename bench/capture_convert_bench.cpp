// The capture conversion on its main road: a 1920x1080 V210 picture into a 12-bit 4:2:2 planar
// frame, on one thread (ConvertBuffer over the whole picture) and in the four bands of
// ConvertBufferSmp on the SMP pool, each printed as a ratio to a memcpy of as many bytes as the
// source and the target hold together.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "common/BenchCpu.h"
#include "common/BenchRatios.h"
#include "common/BenchSmpPool.h"
#include "common/CopyYardstick.h"
#include "frames/CapFrame.h"
#include "frames/CaptureConversion.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

VideoFrameFormat Format(int sampling, uint32_t bits) {
  VideoFrameFormat format;
  format.width = kWidth;
  format.height = kHeight;
  format.sampling = sampling;
  format.bits = bits;
  format.rate = 50000;
  format.colorimetry = 1;
  format.range = 1;
  return format;
}

uint64_t V210Stride() { return VideoPackBytes(kVideoPackV210, kWidth); }

// A V210 picture of random 10-bit codes.
std::vector<uint8_t> V210Picture() {
  std::vector<uint8_t> bytes(V210Stride() * kHeight);
  std::mt19937 random(5);
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    const uint32_t word = random() & 0x3FFFFFFF;
    for (int b = 0; b < 4; ++b) bytes[i + size_t(b)] = uint8_t(word >> (8 * b));
  }
  return bytes;
}

uint64_t TargetBytes() { return uint64_t(kWidth) * kHeight * 2 * 2; }

// range(0): 0 one thread, 1 the bands of ConvertBufferSmp on the pool.
void V210To12Bit422(benchmark::State& state) {
  SelectKernelsOnce();
  const bool onPool = state.range(0) != 0;
  if (onPool) state.SetLabel(StartBenchSmpPool());
  std::vector<uint8_t> picture = V210Picture();
  CVideoFrame source;
  CVideoFrame::Wrap(&source, Format(1, 10), kVideoPackV210, picture.data(), int32_t(V210Stride()),
                    int32_t(V210Stride()), nullptr, 0);
  CapFrameSet set;
  if (!CapFrameSetAlloc(&set, Format(1, 12))) {
    state.SkipWithError("frame allocation failed");
    return;
  }
  ConvertBufferDesc desc;
  ConvertDescReset(&desc);
  for (auto _ : state) {
    const int converted = onPool ? ConvertBufferSmp(&desc, &set, &source, nullptr)
                                 : ConvertBuffer(&desc, &set.frames[0], 0, int(kHeight), &source);
    if (converted != 1) {
      state.SkipWithError("the conversion refused the picture");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.size() + TargetBytes()));
  CapFrameSetRelease(&set);
}

void PlainCopy(benchmark::State& state) {
  TimeMemcpy(state, size_t(state.range(0)));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

std::string Register(const std::string& name, int64_t argument, void (*run)(benchmark::State&)) {
  benchmark::RegisterBenchmark(name.c_str(), run)->Arg(argument)->UseRealTime();
  return name + "/" + std::to_string(argument) + "/real_time";
}

bool RegisterAll() {
  const int64_t bytes = int64_t(V210Stride() * kHeight + TargetBytes());
  const std::string copy = Register("Memcpy/source+target", bytes, PlainCopy);
  const std::string oneThread = Register("ConvertV210To12Bit422", 0, V210To12Bit422);
  const std::string bands = Register("ConvertV210To12Bit422", 1, V210To12Bit422);
  DeclareTimeRatio("V210 1920x1080 to 12-bit 4:2:2, one thread/memcpy", oneThread, copy);
  DeclareTimeRatio("V210 1920x1080 to 12-bit 4:2:2, four bands/memcpy", bands, copy);
  return true;
}

const bool registered = RegisterAll();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
