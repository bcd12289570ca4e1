// A 1080p 4:2:2 12-bit picture (zemlcode's synthetic sequence, four 1920x272 slices) coded as I
// frames under rate control at 200 Mbit/s: every slice on its own slice thread through the slice group's
// hand-off, as the video encoder runs them, against the same slices coded in turn on one thread.
// The task pool is off in both, so the ratio is the slice threads' own speed-up.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/video/SliceGroup.h"
#include "capture/video/SliceThread.h"
#include "codec/coding/ZemlInit.h"
#include "codec/coding/driver/SliceFrame.h"
#include "common/BenchRatios.h"
#include "framework/system/SystemSync.h"
#include "tools/zemlcode/IntraSequence.h"
#include "tools/zemlcode/SliceStream.h"

namespace {

using namespace zemlcode;

constexpr int kPacketSize = 1400;
// A rate that takes the picture at its quality index: 200 Mbit/s at 50 fps with a 1 s buffer.
constexpr int kBitrate = 204800;
constexpr double kFps = 50;

// Codes its slice of the picture, as a slice thread of the video encoder does.
class CodingSlice : public CSliceThread {
 public:
  CodingSlice(CSliceGroup* group, int index, SliceEncoders* encoders, SequencePicture* picture)
      : index_(index), encoders_(encoders), picture_(picture) {
    Init(group, index);
  }
  ~CodingSlice() override { WaitSliceTask(); }
  int Task() override {
    encoders_->CodeSlice(index_, *picture_, 0);
    return 0;
  }

 private:
  int index_;
  SliceEncoders* encoders_;
  SequencePicture* picture_;
};

void CheckIntra(benchmark::State& state, SliceEncoders& encoders) {
  for (int i = 0; i < kSlices; ++i) {
    if (encoders.Slice(i).frameType != zeml5::kFrameI || encoders.Slice(i).packetCount < 1) {
      state.SkipWithError("a slice was not coded as an I frame");
    }
  }
}

StreamOptions Options() {
  StreamOptions options;  // rate control, no pool
  options.packetSize = kPacketSize;
  return options;
}

void PlanPicture(SliceEncoders& encoders) {
  encoders.SetSliceRates(kBitrate, int64_t(kBitrate) * 128, kFps, 1.0);
  for (int i = 0; i < kSlices; ++i) zeml5::PlanSliceFrame(&encoders.Slice(i), 0, 0);
}

void BM_SlicesInSequence(benchmark::State& state) {
  ZemlInit();
  SliceEncoders encoders(Options());
  SequencePicture picture;
  FillSyntheticPicture(picture, 0);
  for (auto _ : state) {
    PlanPicture(encoders);
    for (int i = 0; i < kSlices; ++i) encoders.CodeSlice(i, picture, 0);
    CheckIntra(state, encoders);
    encoders.Book();
  }
}

void BM_SlicesOnSliceThreads(benchmark::State& state) {
  ZemlInit();
  SliceEncoders encoders(Options());
  SequencePicture picture;
  FillSyntheticPicture(picture, 0);
  CSliceGroup group;
  std::vector<std::unique_ptr<CodingSlice>> threads;
  for (int i = 0; i < kSlices; ++i) {
    threads.push_back(std::make_unique<CodingSlice>(&group, i, &encoders, &picture));
    if (threads.back()->Create(0, 0, 0) != 1) state.SkipWithError("no slice thread");
  }
  group.SetSliceCount(kSlices);
  for (auto _ : state) {
    PlanPicture(encoders);
    group.StartAll();
    for (int i = 0; i < kSlices; ++i) group.WaitOneDone(INFINITE);
    CheckIntra(state, encoders);
    encoders.Book();
  }
}

BENCHMARK(BM_SlicesInSequence)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlicesOnSliceThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

const bool ratiosDeclared = [] {
  DeclareTimeRatio("slice threads' speed-up over the slices in turn (4 slices)", "BM_SlicesInSequence/real_time",
                   "BM_SlicesOnSliceThreads/real_time");
  return true;
}();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
