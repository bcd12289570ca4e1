// The analysis and the quantisation on the program's task pool: any number of workers gives the
// records, transform blocks, levels and usage map of one worker.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/coding/quant/QuantTables.h"
#include "codec_coding/AnalysisFrame.h"
#include "codec_coding/TaskPoolTest.h"

namespace {

using namespace zeml5;

// What a coded frame leaves behind for the section coders.
struct AnalysisFrameResult {
  std::vector<uint8_t> records;
  std::vector<int16_t> transforms;
  std::vector<int16_t> levels;
  std::vector<uint16_t> usage;
  int32_t meanActivity = 0;
  int32_t newBl = 0;
  int verdict = 0;

  bool operator==(const AnalysisFrameResult&) const = default;
};

class AnalysisOnThePool : public TaskPoolTest {
 protected:
  void SetUp() override {
    InitTransformScale();
    TaskPoolTest::SetUp();
  }

  // Codes the frame's residual with the workers from poisoned records and blocks.
  static AnalysisFrameResult Code(AnalysisFrame& frame, int workers) {
    CSlice& s = frame.Slice();
    const size_t blocks = size_t(RecordCount(s));
    const size_t samples = blocks * kBlockValues;
    std::memset(s.blockInfo[kPlaneY], 0xA5, blocks * sizeof(BlockRecord));
    std::memset(s.transformPlanes[kPlaneY], 0x5A, samples * sizeof(int16_t));
    std::memset(s.coefPlanes[kPlaneY], 0x5A, samples * sizeof(int16_t));
    s.workers = workers;
    s.meanActivity = 400;
    AnalysisFrameResult result;
    result.verdict = s.PlanQuality();
    s.SetupQuantMatrix();
    const auto* records = reinterpret_cast<const uint8_t*>(s.blockInfo[kPlaneY]);
    result.records.assign(records, records + blocks * sizeof(BlockRecord));
    result.transforms.assign(s.transformPlanes[kPlaneY], s.transformPlanes[kPlaneY] + samples);
    result.levels.assign(s.coefPlanes[kPlaneY], s.coefPlanes[kPlaneY] + samples);
    result.usage.assign(s.quantOrMatrix, s.quantOrMatrix + kBlockValues);
    result.meanActivity = s.meanActivity;
    result.newBl = s.NewBl;
    return result;
  }
};

TEST_F(AnalysisOnThePool, AnyWorkerCountGivesTheResultOfOne) {
  const struct {
    int32_t sampling, frameType;
  } kinds[] = {{kSampling420, kFrameI}, {kSampling422, kFrameP}, {kSampling444, kFrameR}};
  for (const auto& kind : kinds) {
    AnalysisFrame frame(128, 64, kind.sampling, kind.frameType);
    std::mt19937 random(21);
    frame.FillRandom(random);
    // Interlaced stripes in some macroblocks, so that field pairs occur in every band.
    frame.FillSource([&](int plane, int x, int y) {
      const int sample = frame.SourceAt(plane, x, y);
      return uint16_t(plane == kPlaneY && (x / 16 + y / 16) % 3 == 0 ? (y % 2 ? 3000 : 900) + x : sample);
    });
    if (kind.frameType == kFrameR) frame.SetRecycle(2, 3, 3);
    frame.Slice().quality = 40;
    frame.Slice().frameNumber = 5;
    const AnalysisFrameResult one = Code(frame, 1);
    for (int workers : {2, 4, 8}) {
      EXPECT_TRUE(Code(frame, workers) == one) << workers << " workers, sampling " << kind.sampling;
    }
  }
}

}  // namespace
