// I frames of a 1080p 4:2:2 12-bit picture (zemlcode's synthetic sequence, four 1920x272 slices)
// at fixed quality indices: pictures per second with every slice coded in turn on one thread,
// and with each slice on its own thread and its band work on the task pool; beside memcpy of the
// picture's samples in the same run.
#include <benchmark/benchmark.h>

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
  for (int i = 0; i < kSlices; ++i) encoders.Slice(i).forceIFrames = 1;  // what is measured: I frames
  SequencePicture picture = Picture();
  // The stream's first picture is planned apart (and may drop): it is not timed.
  encoders.Code(picture, 0);
  encoders.Book();
  int64_t bytes = 0;
  int tag = kSlices;
  for (auto _ : state) {
    const PictureResult result = encoders.Code(picture, tag);
    encoders.Book();
    tag += kSlices;
    bytes += result.bytes;
    if (result.failed || result.types[0] != 'I') state.SkipWithError("a picture was not coded as I frames");
  }
  state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["coded bytes"] = benchmark::Counter(state.iterations() ? double(bytes) / double(state.iterations()) : 0);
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
