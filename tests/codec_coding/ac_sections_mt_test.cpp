// The three AC section coders run as tasks at the same time, sharing only what they read and
// overflowFlag: their sections are those they code in turn, and a stop request from another
// thread ends each with a whole section. The luma coder beside the helper that models its bins
// ahead codes the section it codes alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "codec/coding/quant/QuantTables.h"
#include "codec/coding/sections/AcCoding.h"
#include "codec/coding/sections/QmatrixSection.h"
#include "codec/coding/sections/SectionReader.h"
#include "codec/coding/sections/ZigZagScan.h"
#include "codec/coding/slices/SliceContext.h"
#include "codec_coding/EncoderContext.h"
#include "codec_coding/QuantisedFrame.h"

namespace {

using namespace zeml5;
using Section = std::vector<uint8_t>;

Section SectionOf(const CSlice& slice, int component) {
  return Section(slice.acBuffers[component], slice.acBuffers[component] + slice.acBytes[component]);
}

// Runs the three tasks on threads of their own, started together.
void CodeInParallel(CSlice& slice, int results[kPlanes]) {
  std::atomic<bool> go{false};
  std::vector<std::thread> tasks;
  for (int component = 0; component < kPlanes; ++component) {
    tasks.emplace_back([&, component] {
      while (!go.load()) std::this_thread::yield();
      results[component] = EncodeAcSectionTask(&slice, component);
    });
  }
  go.store(true);
  for (std::thread& task : tasks) task.join();
}

class AcSectionThreads : public SharedEncoderContext {
 protected:
  void SetUp() override {
    InitInverseScan();
    InitTransformScale();
  }
};

TEST_F(AcSectionThreads, ParallelTasksCodeWhatTheyCodeInTurn) {
  std::mt19937 random(17);
  for (int32_t frameType : {kFrameI, kFrameP}) {
    context_->Resize(256, 64, kSampling422, frameType);
    CSlice& slice = context_->Slice();
    FillQuantisedFrame(slice, random);
    uint8_t qmatrix[3 + kQmatrixPayloadLimit];
    CodeQmatrix(slice, qmatrix);
    slice.overflowFlag.store(0);
    std::vector<Section> inTurn;
    for (int component = 0; component < kPlanes; ++component) {
      ASSERT_EQ(EncodeAcSectionTask(&slice, component), 0);
      inTurn.push_back(SectionOf(slice, component));
    }
    int results[kPlanes] = {-1, -1, -1};
    CodeInParallel(slice, results);
    for (int component = 0; component < kPlanes; ++component) {
      EXPECT_EQ(results[component], 0);
      EXPECT_EQ(SectionOf(slice, component), inTurn[size_t(component)]) << "component " << component;
    }
  }
}

TEST_F(AcSectionThreads, AStopRequestEndsEveryCoderWithAWholeSection) {
  context_->Resize(512, 64, kSampling444, kFrameI);
  CSlice& slice = context_->Slice();
  std::mt19937 random(19);
  FillQuantisedFrame(slice, random);
  uint8_t qmatrix[3 + kQmatrixPayloadLimit];
  CodeQmatrix(slice, qmatrix);
  for (int round = 0; round < 20; ++round) {
    slice.overflowFlag.store(0);
    slice.skipRequest.store(0);
    std::thread requester([&] {
      std::this_thread::yield();
      RequestSkipFrame(&slice);
    });
    int results[kPlanes] = {-1, -1, -1};
    CodeInParallel(slice, results);
    requester.join();
    EXPECT_EQ(slice.overflowFlag.load(), 1);
    for (int component = 0; component < kPlanes; ++component) {
      EXPECT_EQ(results[component], 0);
      // Finished: the length word covers the section exactly.
      const Section section = SectionOf(slice, component);
      CBinDecoder decoder;
      EXPECT_EQ(OpenBinSection(section.data(), int32_t(section.size()), decoder), int32_t(section.size()));
    }
  }
}

// The section as far as the slot holds it, and the size the coder reported.
struct LumaOutcome {
  int result;
  int32_t bytes;
  Section section;
  bool operator==(const LumaOutcome&) const = default;
};

LumaOutcome LumaOutcomeOf(CSlice& slice, int result) {
  const int32_t kept = std::min(slice.acBytes[kPlaneY], kSectionSlotBytes);
  LumaOutcome outcome{result, slice.acBytes[kPlaneY], Section(slice.acBuffers[kPlaneY], slice.acBuffers[kPlaneY] + kept)};
  slice.overflowFlag.store(0);
  return outcome;
}

enum class Helper { kWholeFirst, kBeside, kStartsLate, kRoomForThreeBlocks, kAfterTheCoder };

LumaOutcome CodeLumaWithHelper(CSlice& slice, Helper helper) {
  // Three of the largest blocks with their spare bins.
  const int32_t room = helper == Helper::kRoomForThreeBlocks ? 3 * (kMaxAcBlockBins + 8) : kLumaBinsAheadMostRoom;
  // The work area holds whatever the motion search left there.
  memset(slice.workAreas[1], 0xA5, kWorkAreaBytes);
  StartLumaBinsAhead(&slice, room);
  int result = -1;
  if (helper == Helper::kBeside) {
    std::atomic<bool> go{false};
    std::thread model([&] {
      while (!go.load()) std::this_thread::yield();
      ModelLumaBinsAhead(&slice);
    });
    go.store(true);
    result = EncodeLumaAcSectionBesideModel(&slice);
    model.join();
  } else if (helper == Helper::kStartsLate) {
    // A coder some blocks ahead when the helper starts (where the section takes longer than the
    // pause): the helper goes on ahead of it, its bins again from the start of its room.
    std::thread code([&] { result = EncodeLumaAcSectionBesideModel(&slice); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ModelLumaBinsAhead(&slice);
    code.join();
  } else if (helper == Helper::kAfterTheCoder) {
    result = EncodeLumaAcSectionBesideModel(&slice);
    ModelLumaBinsAhead(&slice);
  } else {
    ModelLumaBinsAhead(&slice);
    result = EncodeLumaAcSectionBesideModel(&slice);
  }
  return LumaOutcomeOf(slice, result);
}

// However far the helper got and whenever it ran (all of it before the coder, beside it, after the
// coder had begun, with room for a few blocks, after it), the coder's section is the one it codes
// alone, also where the section outgrows its capacity and the coder stops at a block.
TEST_F(AcSectionThreads, LumaBinsModelledAheadCodeTheSectionCodedAlone) {
  struct Frame {
    const char* name;
    int width;
    int32_t sampling;
    int32_t frameType;
    bool outgrows;
  };
  const Frame frames[] = {
      {"I frame", 256, kSampling422, kFrameI, false},
      {"P frame", 256, kSampling422, kFrameP, false},
      {"R frame", 128, kSampling420, kFrameR, false},
      {"outgrowing I frame", 1920, kSampling420, kFrameI, true},
  };
  std::mt19937 random(23);
  for (const Frame& frame : frames) {
    SCOPED_TRACE(frame.name);
    context_->Resize(frame.width, 64, frame.sampling, frame.frameType);
    CSlice& slice = context_->Slice();
    if (frame.outgrows) {
      FillOutgrowingLuma(slice, random);
    } else {
      FillQuantisedFrame(slice, random);
      uint8_t qmatrix[3 + kQmatrixPayloadLimit];
      CodeQmatrix(slice, qmatrix);
    }
    slice.overflowFlag.store(0);
    const LumaOutcome alone = LumaOutcomeOf(slice, EncodeAcSectionTask(&slice, kPlaneY));
    ASSERT_EQ(alone.result, frame.outgrows ? 1 : 0);
    for (const Helper helper :
         {Helper::kWholeFirst, Helper::kStartsLate, Helper::kRoomForThreeBlocks, Helper::kAfterTheCoder}) {
      EXPECT_TRUE(CodeLumaWithHelper(slice, helper) == alone) << "helper schedule " << int(helper);
    }
    for (int round = 0; round < 10; ++round) {
      EXPECT_TRUE(CodeLumaWithHelper(slice, Helper::kBeside) == alone) << "beside, round " << round;
    }
  }
}

}  // namespace
