// The 16x16 block search over one 1920x272 4:2:2 slice of zemlcode's texture panned 5 samples
// right and 1.5 down a frame: macroblocks searched per second at search complexity 2 (cross
// search and half-pel refinement) and 7 (with field choice, mean removal, the second reference
// and averaged pairs), on one worker and in four bands on the task pool; beside memcpy of the
// slice's luma samples in the same run. The records the search leaves are those of the
// previous run, as a steady pan leaves them from frame to frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/coding/ZemlInit.h"
#include "codec/coding/slices/SliceContext.h"
#include "codec/motion/MotionSearch.h"
#include "common/BenchRatios.h"
#include "common/BenchSmpPool.h"
#include "common/CopyYardstick.h"
#include "framework/SmpTaskPool.h"
#include "tools/zemlcode/IntraSequence.h"

namespace {

using namespace zeml5;

constexpr int kSliceWidth = 1920;
constexpr int kSliceHeight = 272;
constexpr int kMacroblocks = (kSliceWidth / 16) * (kSliceHeight / 16);
constexpr int kPanX = 10;  // half samples a frame
constexpr int kPanY = 3;

// An encoder slice whose references hold frames 1 and 0 of the pan and whose source is frame 2,
// taken from rows 272 to 543 of the 1080p pictures.
class SearchSlice {
 public:
  SearchSlice() : bytes_(GetEncoderMemSize()), memory_(new uint8_t[size_t(bytes_)]) {
    ZemlInit();
    InitEncoderContext(&slice_, memory_.get(), bytes_);
    InitEncoderSlice(&slice_, kSliceWidth, kSliceHeight, kSampling422, 0, 12, 0, nullptr);
    slice_.bitrate = 25000;
    slice_.fps = 50;
    slice_.plannedQuality = 30;
    zemlcode::SequencePicture picture;
    for (int frame = 0; frame < 3; ++frame) {
      zemlcode::FillPannedPicture(picture, frame, kPanX, kPanY);
      const ZemlPictureSet& set = frame == 0 ? slice_.secondRef : slice_.reference;
      for (int plane = 0; plane < kPlanes; ++plane) {
        const size_t samples = size_t(slice_.PlaneWidth(plane)) * kSliceHeight;
        const uint16_t* band = picture.Row(plane, kSliceHeight);
        if (frame == 2) {
          source_[plane].assign(band, band + samples);
          slice_.source[plane] = source_[plane].data();
        } else {
          std::memcpy(set.planes[plane], band, samples * 2);
        }
      }
      // The second reference's search plane is built while it is the first.
      if (frame == 0) std::swap(slice_.reference, slice_.secondRef);
      slice_.PrepareSearchPlanes();
      if (frame == 0) std::swap(slice_.reference, slice_.secondRef);
    }
  }
  CSlice& Slice() { return slice_; }

 private:
  int bytes_;
  std::unique_ptr<uint8_t[]> memory_;
  CSlice slice_{};
  std::vector<uint16_t> source_[kPlanes];
};

// range(0): search complexity; range(1): workers.
void BM_BlockSearch(benchmark::State& state) {
  static SearchSlice searchSlice;
  CSlice& s = searchSlice.Slice();
  s.workers = int(state.range(1));
  if (s.workers > 1) state.SetLabel(StartBenchSmpPool());
  s.SetSearchMode(int(state.range(0)));
  ResetMotionRecords(&s);
  RunBlockSearch(&s, s.target, 0);  // the records of a previous frame
  for (auto _ : state) {
    RunBlockSearch(&s, s.target, 0);
    benchmark::ClobberMemory();
  }
  state.counters["macroblocks/s"] =
      benchmark::Counter(double(state.iterations()) * kMacroblocks, benchmark::Counter::kIsRate);
}

void BM_CopySliceLuma(benchmark::State& state) { TimeMemcpy(state, size_t(kSliceWidth) * kSliceHeight * 2); }

BENCHMARK(BM_BlockSearch)->Args({2, 1})->Args({2, 4})->Args({7, 1})->Args({7, 4})->UseRealTime()->Unit(
    benchmark::kMicrosecond);
BENCHMARK(BM_CopySliceLuma)->UseRealTime()->Unit(benchmark::kMicrosecond);

bool DeclareRatios() {
  for (const char* mode : {"2", "7"}) {
    const std::string m = mode;
    DeclareTimeRatio("complexity " + m + ", one worker: search / memcpy of the luma",
                     "BM_BlockSearch/" + m + "/1/real_time", "BM_CopySliceLuma/real_time");
    DeclareTimeRatio("complexity " + m + ", four bands: search / memcpy of the luma",
                     "BM_BlockSearch/" + m + "/4/real_time", "BM_CopySliceLuma/real_time");
    DeclareTimeRatio("complexity " + m + ": four bands' speed-up over one worker",
                     "BM_BlockSearch/" + m + "/1/real_time", "BM_BlockSearch/" + m + "/4/real_time");
  }
  return true;
}

const bool ratiosDeclared = DeclareRatios();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
