// The three AC section coders run as tasks at the same time, sharing only what they read and
// overflowFlag: their sections are those they code in turn, and a stop request from another
// thread ends each with a whole section.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "codec/coding/AcCoding.h"
#include "codec/coding/QmatrixSection.h"
#include "codec/coding/QuantTables.h"
#include "codec/coding/SectionReader.h"
#include "codec/coding/SliceContext.h"
#include "codec/coding/ZigZagScan.h"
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

}  // namespace
