// A 1080p 4:2:2 12-bit stream of zemlcode's moving texture through its slice encoders (four
// 1920x272 slices, each on its own thread, band work on the task pool, rate control at
// 100 Mbit/s and 50 pictures per second) at search complexities 1, 2, 7, 9 and 12: pictures per
// second beside memcpy of the picture's samples in the same run. Each row also counts the mean
// coded bytes and motion bytes of its pictures.
#include <benchmark/benchmark.h>

#include <string>

#include "common/BenchRatios.h"
#include "common/BenchZemlStream.h"
#include "common/CopyYardstick.h"

namespace {

using namespace zemlcode;

constexpr size_t kStreamPictureBytes = size_t(kWidth) * kCodedRows * 2 * 2;  // Y and two half-width chroma planes
const int kComplexities[] = {1, 2, 7, 9, 12};

// range(0): search complexity.
void BM_StreamOnPool(benchmark::State& state) {
  BenchZemlStream stream(int(state.range(0)));
  state.SetLabel(stream.Scheduling());
  SequencePicture picture;
  for (int i = 0; i < kBenchStreamWarmUpPictures; ++i) {
    FillSyntheticPicture(picture, stream.Pictures());
    stream.Code(picture);
  }
  int64_t bytes = 0;
  int64_t motion = 0;
  for (auto _ : state) {
    // The next picture of the sequence is drawn outside the timing.
    state.PauseTiming();
    FillSyntheticPicture(picture, stream.Pictures());
    state.ResumeTiming();
    const PictureResult result = stream.Code(picture);
    if (result.failed) state.SkipWithError("a picture was not coded");
    bytes += result.bytes;
    motion += result.mvBytes;
  }
  const double n = state.iterations() ? double(state.iterations()) : 1.0;
  state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["coded bytes"] = benchmark::Counter(double(bytes) / n);
  state.counters["motion bytes"] = benchmark::Counter(double(motion) / n);
}

void BM_CopyStreamPicture(benchmark::State& state) { TimeMemcpy(state, kStreamPictureBytes); }

BENCHMARK(BM_StreamOnPool)->Arg(1)->Arg(2)->Arg(7)->Arg(9)->Arg(12)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyStreamPicture)->UseRealTime()->Unit(benchmark::kMillisecond);

bool DeclareStreamRatios() {
  for (int complexity : kComplexities) {
    const std::string c = std::to_string(complexity);
    DeclareTimeRatio("search " + c + ": picture / memcpy of the picture", "BM_StreamOnPool/" + c + "/real_time",
                     "BM_CopyStreamPicture/real_time");
  }
  return true;
}

const bool streamRatiosDeclared = DeclareStreamRatios();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
