// A skip request from the video encoder thread while the side sections are being coded: the
// coder ends after a whole section, and what it joined is a whole prefix of the section list.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "codec/coding/sections/SectionEncoder.h"
#include "codec/coding/sections/SectionList.h"
#include "codec/coding/slices/SliceContext.h"
#include "codec_coding/EncoderContext.h"

namespace {

using namespace zeml5;

TEST(SideSectionsThreads, ASkipRequestEndsTheCoderAfterAWholeSection) {
  EncoderContext context;
  context.Resize(256, 64, kSampling422, kFrameP);
  CSlice& slice = context.Slice();
  std::mt19937 random(13);
  FillSideRecords(slice, slice.savedBlockInfo, random);
  const int32_t ids[] = {kSectionPresent, kSectionIntra, kSectionQuant, kSectionDcval, kSectionInterlace};
  for (int round = 0; round < 40; ++round) {
    slice.overflowFlag.store(0);
    slice.skipRequest.store(0);
    std::atomic<bool> started{false};
    std::thread requester([&] {
      while (!started.load()) std::this_thread::yield();
      RequestSkipFrame(&slice);
    });
    started.store(true);
    EXPECT_EQ(EncodeSections(&slice, slice.savedBlockInfo), 0);
    requester.join();
    int32_t prefix = 0;
    bool whole = false;
    for (int32_t id : ids) {
      prefix += slice.sectionSizes[id] + 3;
      whole = whole || prefix == slice.sectionBytes;
    }
    EXPECT_TRUE(whole) << "round " << round << ": " << slice.sectionBytes << " bytes";
    EXPECT_EQ(slice.skipRequest.load(), 1);
  }
}

}  // namespace
