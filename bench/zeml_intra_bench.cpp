// I frames of a 1080p 4:2:2 12-bit picture (zemlcode's synthetic sequence, four 1920x272 slices)
// at fixed quality indices: pictures per second with every slice coded in turn on one thread,
// and with each slice on its own thread and its band work on the task pool; beside memcpy of the
// picture's samples in the same run. The slices get the send buffer of a 400 Mbit/s stream at
// 50 pictures per second, which every picture of these indices fits, so that no overflow rule
// raises the index; each row counts the lowest and highest index its pictures were coded at.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <string>

#include "codec/coding/ZemlInit.h"
#include "common/BenchRatios.h"
#include "common/BenchSmpPool.h"
#include "common/CopyYardstick.h"
#include "framework/SmpTaskPool.h"
#include "tools/zemlcode/IntraSequence.h"
#include "tools/zemlcode/SliceStream.h"

namespace {

using namespace zemlcode;

constexpr size_t kPictureBytes = size_t(kWidth) * kCodedRows * 2 * 2;  // Y and two half-width chroma planes
const int kQualities[] = {10, 40, 80};
constexpr double kStreamMbps = 400;
constexpr double kStreamFps = 50;
constexpr double kBufferSeconds = 1;

const SequencePicture& Picture() {
  static const SequencePicture picture = [] {
    SequencePicture p;
    FillSyntheticPicture(p, 0);
    return p;
  }();
  return picture;
}

// range(0): quality index; onPool: slices on threads, band work on the pool.
void CodeIntraPictures(benchmark::State& state, bool onPool) {
  ZemlInit();
  StreamOptions options;
  options.quality = int(state.range(0));
  if (onPool) {
    state.SetLabel(StartBenchSmpPool());
    options.sliceThreads = true;
    options.pool = true;
    options.workers = int(SmpWorkerCount());
  }
  SliceEncoders encoders(options);
  SendBuffer buffer(kStreamMbps, kStreamFps, kBufferSeconds);
  for (int i = 0; i < kSlices; ++i) encoders.Slice(i).forceIFrames = 1;  // what is measured: I frames
  SequencePicture picture = Picture();
  auto code = [&](int tag) {
    encoders.SetSliceRates(buffer.Bitrate(), buffer.Free(), kStreamFps, kBufferSeconds);
    const PictureResult result = encoders.Code(picture, tag);
    encoders.Book();
    buffer.Add(result.bytes);
    return result;
  };
  // The stream's first picture is planned apart (and may drop): it is not timed.
  code(0);
  int64_t bytes = 0;
  int tag = kSlices;
  int lowest = INT_MAX;
  int highest = INT_MIN;
  for (auto _ : state) {
    const PictureResult result = code(tag);
    tag += kSlices;
    bytes += result.bytes;
    if (result.failed || result.types[0] != 'I') state.SkipWithError("a picture was not coded as I frames");
    for (int quality : result.quality) {
      lowest = std::min(lowest, quality);
      highest = std::max(highest, quality);
    }
  }
  state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["coded bytes"] = benchmark::Counter(state.iterations() ? double(bytes) / double(state.iterations()) : 0);
  state.counters["lowest index"] = benchmark::Counter(state.iterations() ? lowest : -1);
  state.counters["highest index"] = benchmark::Counter(state.iterations() ? highest : -1);
}

void BM_IntraOneThread(benchmark::State& state) { CodeIntraPictures(state, false); }
void BM_IntraSlicesOnPool(benchmark::State& state) { CodeIntraPictures(state, true); }
void BM_CopyPicture(benchmark::State& state) { TimeMemcpy(state, kPictureBytes); }

BENCHMARK(BM_IntraOneThread)->Arg(10)->Arg(40)->Arg(80)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntraSlicesOnPool)->Arg(10)->Arg(40)->Arg(80)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyPicture)->UseRealTime()->Unit(benchmark::kMillisecond);

bool DeclareRatios() {
  for (int quality : kQualities) {
    const std::string q = std::to_string(quality);
    DeclareTimeRatio("quality " + q + ": pool speed-up over one thread", "BM_IntraOneThread/" + q + "/real_time",
                     "BM_IntraSlicesOnPool/" + q + "/real_time");
    DeclareTimeRatio("quality " + q + ": pool picture / memcpy of the picture",
                     "BM_IntraSlicesOnPool/" + q + "/real_time", "BM_CopyPicture/real_time");
    DeclareTimeRatio("quality " + q + ": one-thread picture / memcpy of the picture",
                     "BM_IntraOneThread/" + q + "/real_time", "BM_CopyPicture/real_time");
  }
  return true;
}

const bool ratiosDeclared = DeclareRatios();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
