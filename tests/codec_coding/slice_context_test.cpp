// Building and setting up a slice context: the memory figures, the carving of the buffers, the
// size limits, the grey pictures, the record runs and the motion-record reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/coding/slices/CodecMemPool.h"
#include "codec/coding/slices/SliceContext.h"
#include "codec_coding/EncoderContext.h"

namespace {

using namespace zeml5;

TEST(SliceMemory, EncoderAndDecoderFigures) {
  EXPECT_EQ(GetEncoderMemSize(), 62458816);
  EXPECT_EQ(GetCommonMemSize(0), 32596032);
  // The flag adds one 8-bit plane of 1368064 bytes to each of the three picture sets: current,
  // reference and second.
  EXPECT_EQ(GetCommonMemSize(1), 32596032 + 3 * 1368064);
  // Without a pool the function only reports a size: three planes of 1368064 samples at two bytes
  // each make 8208384, and the 8-bit plane adds another 1368064.
  EXPECT_EQ(AllocPictureSet(nullptr, nullptr, 0), 8208384);
  EXPECT_EQ(AllocPictureSet(nullptr, nullptr, 1), 8208384 + 1368064);
}

// One block for all contexts of this suite: 62 MB is allocated once.
class SliceBuild : public ::testing::Test {
 protected:
  // The block is shared and keeps whatever the previous test wrote, while slice_ is new and zeroed
  // for each test. Tests must therefore build a context before relying on memory contents.
  static void SetUpTestSuite() {
    bytes_ = GetEncoderMemSize();
    // The 64 spare bytes let a test start the block at offsets up to 63 and still have the full
    // reported size behind it.
    memory_ = new uint8_t[size_t(bytes_) + 64];
  }
  static void TearDownTestSuite() { delete[] memory_; }

  static int bytes_;
  static uint8_t* memory_;
  CSlice slice_{};
};
int SliceBuild::bytes_ = 0;
uint8_t* SliceBuild::memory_ = nullptr;

TEST_F(SliceBuild, TheReportedSizeBuildsAtAnyAlignmentAndOneByteLessDoesNot) {
  // Steps of 7 give ten different offsets from 0 to 63, so the reported size has to include the
  // room lost to aligning the first buffer.
  for (int offset = 0; offset < 64; offset += 7) {
    EXPECT_EQ(InitEncoderContext(&slice_, memory_ + offset, bytes_), 0) << offset;
    EXPECT_EQ(CodecMemFailures(slice_.pool), 0);
  }
  EXPECT_EQ(InitEncoderContext(&slice_, memory_, bytes_ - 1), kErrorMemory);
  EXPECT_EQ(InitEncoderContext(&slice_, nullptr, bytes_), kErrorMemory);
  EXPECT_EQ(InitEncoderContext(nullptr, memory_, bytes_), kErrorNoContext);
  // The common context needs only the figure without the 8-bit planes, as it does not carve them.
  EXPECT_EQ(InitCommonContext(&slice_, memory_, GetCommonMemSize(0)), 0);
  EXPECT_EQ(InitCommonContext(&slice_, memory_, GetCommonMemSize(0) - 1), kErrorMemory);
}

TEST_F(SliceBuild, BuffersAreCarvedAlignedApartAndWithinTheCallersBlock) {
  // Starting at offset 3 forces the pool to align the buffers itself.
  ASSERT_EQ(InitEncoderContext(&slice_, memory_ + 3, bytes_), 0);
  const CodecMemPool* pool = slice_.pool;
  ASSERT_EQ(pool->usedCount, 32) << "28 buffers, four pictures in two blocks each";
  // Sorts a copy, because the pool's own order is compared further down.
  std::vector<CodecMemBlock> blocks(pool->used, pool->used + pool->usedCount);
  std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.pointer < b.pointer; });
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i].pointer) % 64, 0u);
    if (i > 0) {
      // With the blocks in address order, comparing neighbours is enough to rule out an overlap
      // between any two.
      EXPECT_LE(blocks[i - 1].pointer + blocks[i - 1].size, blocks[i].pointer);
    }
  }
  EXPECT_LE(blocks.back().pointer + blocks.back().size, memory_ + 3 + bytes_);
  // The carving order of the common buffers, then the pictures.
  EXPECT_EQ(pool->used[0].pointer, reinterpret_cast<uint8_t*>(slice_.blockMap));
  EXPECT_EQ(pool->used[1].pointer, reinterpret_cast<uint8_t*>(slice_.blockInfo[kPlaneY]));
  EXPECT_EQ(pool->used[7].pointer, slice_.packetArea);
  // A picture takes two entries in a row, first its 16-bit planes and then its 8-bit plane: the
  // reference has 10 and 11, and the current picture's 8-bit plane is 13.
  EXPECT_EQ(pool->used[10].pointer, reinterpret_cast<uint8_t*>(slice_.reference.base16));
  EXPECT_EQ(pool->used[11].pointer, slice_.reference.base8);
  EXPECT_EQ(pool->used[13].pointer, slice_.current.base8);
  EXPECT_EQ(pool->used[14].pointer, reinterpret_cast<uint8_t*>(slice_.second.base16));
  EXPECT_EQ(pool->used[16].pointer, reinterpret_cast<uint8_t*>(slice_.transformPlanes[kPlaneY]));
  EXPECT_EQ(pool->used[29].pointer, slice_.sectionBuffer);
  EXPECT_EQ(pool->used[30].pointer, reinterpret_cast<uint8_t*>(slice_.sparePicture.base16));
  EXPECT_EQ(pool->used[31].size, 1368064);
}

TEST_F(SliceBuild, PictureSetsPointPastTheirMargins) {
  ASSERT_EQ(InitEncoderContext(&slice_, memory_, bytes_), 0);
  const ZemlPictureSet& set = slice_.current;
  EXPECT_EQ(set.words16, 4104192u);
  for (int plane = 0; plane < kPlanes; ++plane) {
    // The three planes follow each other in one block, and each pointer skips the margin at the
    // start of its region. U, for example, begins at 1368064 + 126976 = 1495040 samples. Small
    // negative indexes from a plane pointer therefore stay inside the block.
    EXPECT_EQ(set.planes[plane], set.base16 + plane * 1368064 + 126976) << plane;
  }
  EXPECT_EQ(set.plane8, set.base8 + 126976);
  ASSERT_EQ(InitCommonContext(&slice_, memory_, bytes_), 0);
  EXPECT_EQ(slice_.current.base8, nullptr) << "the decoder has no search planes";
  // Without 8-bit planes plane8 is the luma plane's address seen as bytes, so in a decoder context
  // it points at 16-bit samples.
  EXPECT_EQ(slice_.current.plane8, reinterpret_cast<uint8_t*>(slice_.current.planes[kPlaneY]));
  EXPECT_EQ(slice_.sectionBuffer, nullptr);
}

TEST_F(SliceBuild, SizeLimitsAndSamplingTypes) {
  ASSERT_EQ(InitEncoderContext(&slice_, memory_, bytes_), 0);
  struct Case {
    int width, height, sampling, result;
  };
  // 4096 wide and 576 high pass in separate rows, yet 4096x273 fails, so the sides are not judged
  // only by a maximum of their own. 4112x16 and 16x592 are small in area and still fail on one
  // side. The sampling type is checked at both ends of its range.
  const Case cases[] = {
      {4096, 272, kSampling420, 0},       {4096, 273, kSampling420, kErrorSize}, {4112, 16, kSampling420, kErrorSize},
      {16, 592, kSampling420, kErrorSize}, {1920, 576, kSampling444, 0},          {1920, 272, 3, kErrorSampling},
      {1920, 272, -1, kErrorSampling},    {-16, 16, kSampling420, kErrorSize},
  };
  for (const Case& c : cases) {
    // After the sampling type come the rgb flag, the bit depth, the keep-state flag and the
    // callback. Keeping state spares each row the grey fill of the whole pictures.
    EXPECT_EQ(InitEncoderSlice(&slice_, c.width, c.height, c.sampling, 0, 12, 1, nullptr), c.result)
        << c.width << "x" << c.height << " sampling " << c.sampling;
  }
  EXPECT_EQ(InitEncoderSlice(nullptr, 64, 64, kSampling420, 0, 12, 0, nullptr), kErrorNoContext);
  ASSERT_EQ(InitCommonContext(&slice_, memory_, bytes_), 0);
  EXPECT_EQ(InitEncoderSlice(&slice_, 64, 64, kSampling420, 0, 12, 1, nullptr), kErrorNoContext)
      << "a decoder context has no encoder buffers";
  // The geometry call takes the same arguments without the callback and works on a decoder
  // context, which InitEncoderSlice refuses.
  EXPECT_EQ(SetSliceGeometry(&slice_, 64, 64, kSampling422, 0, 12, 1), 0);
}

TEST_F(SliceBuild, ANewStreamLeavesEveryPictureSampleGrey) {
  // A known wrong pattern makes sure that the grey found later was written by the set-up and is
  // not left from an earlier test.
  memset(memory_, 0x5A, size_t(bytes_));
  ASSERT_EQ(InitEncoderContext(&slice_, memory_, bytes_), 0);
  ASSERT_EQ(InitEncoderSlice(&slice_, 1920, 272, kSampling422, 0, 12, 0, nullptr), 0);
  for (const ZemlPictureSet* set : {&slice_.current, &slice_.reference, &slice_.second}) {
    const uint16_t* words = set->base16;
    // The check covers the full allocation, margins and unused rows included, not just the
    // 1920x272 slice. 2048 is the middle of the 12-bit range and 128 that of the 8-bit range.
    EXPECT_TRUE(std::all_of(words, words + set->words16, [](uint16_t w) { return w == 2048; }));
    EXPECT_TRUE(std::all_of(set->base8, set->base8 + 1368064, [](uint8_t b) { return b == 128; }));
  }
  // The picture copies follow the fill.
  EXPECT_EQ(slice_.target.base16, slice_.current.base16);
  EXPECT_EQ(slice_.secondRef.base16, slice_.second.base16);
}

TEST_F(SliceBuild, SetUpPointsRecordRunsAndResetsStateAndMotionRecords) {
  ASSERT_EQ(InitEncoderContext(&slice_, memory_, bytes_), 0);
  // The methods are overridden only to make the class concrete; the test needs an object whose
  // address it can find again in the slice.
  struct Callback : ZemlEncoderCB {
    void Reserved0() override {}
    void OnFastMotion(int) override {}
    void Reserved2() override {}
    void Reserved3() override {}
    void Reserved4() override {}
    void Reserved5() override {}
  } callbackObject;
  ZemlEncoderCB* callback = &callbackObject;
  // Dirty values, so that the zeros checked below must come from the set-up.
  slice_.overflowFlag = 1;
  slice_.skipRequest = 1;
  slice_.totalBytes = 99;
  ASSERT_EQ(InitEncoderSlice(&slice_, 64, 48, kSampling420, 1, 10, 0, callback), 0);
  EXPECT_EQ(slice_.uvWidth, 32);
  EXPECT_EQ(slice_.uvHeight, 24);
  EXPECT_EQ(slice_.rgb, 1);
  EXPECT_EQ(slice_.bitDepth, 10);
  EXPECT_EQ(slice_.callback, callback);
  // 64x48 luma has 8 x 6 = 48 blocks, and each 32x24 chroma plane has 4 x 3 = 12. The runs are
  // packed for the current size, so these pointers move whenever the geometry changes.
  EXPECT_EQ(slice_.blockInfo[kPlaneU], slice_.blockInfo[kPlaneY] + 48);
  EXPECT_EQ(slice_.blockInfo[kPlaneV], slice_.blockInfo[kPlaneU] + 12);
  // The sample planes are packed in the same way: V starts after 3072 luma and 768 U samples.
  EXPECT_EQ(slice_.coefPlanes[kPlaneV], slice_.coefPlanes[kPlaneY] + 64 * 48 + 32 * 24);
  EXPECT_EQ(slice_.transformPlanes[kPlaneV], slice_.transformPlanes[kPlaneY] + 64 * 48 + 32 * 24);
  EXPECT_EQ(slice_.overflowFlag.load(), 0);
  EXPECT_EQ(slice_.skipRequest.load(), 0);
  EXPECT_EQ(slice_.totalBytes, 0);
  EXPECT_EQ(slice_.packets[254], slice_.packetArea + 254 * 2000);
  EXPECT_EQ(slice_.refreshState[0], -1);
  EXPECT_EQ(slice_.quality, 70);
  EXPECT_EQ(slice_.bufferLevel, 0x12345678);
  EXPECT_EQ(slice_.prevFrameType, -1);
  EXPECT_EQ(slice_.meanActivity, 400);
  // One motion record per luma block. y2 starts at 16386 while the other three components start at
  // 16384, so the second vector does not equal the first.
  for (int i = 0; i < 48; ++i) {
    const MvRecord& r = slice_.blockMap[i];
    EXPECT_TRUE(r.x1 == 16384 && r.y1 == 16384 && r.x2 == 16384 && r.y2 == 16386 && r.dual == 0 && r.ref == 0 &&
                r.level == 0 && r.cost == 131072)
        << i;
  }
  // The shared block is not zeroed when allocated, and another test fills it with 0x5A, so this
  // zero comes from building the context. The set-up itself writes only the records the slice
  // uses.
  EXPECT_EQ(slice_.blockMap[48].x1, 0) << "records beyond the slice stay cleared";
  // One cluster record per 16x16 area: 4 x 3 = 12 for 64x48.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(slice_.clusterMap[i].ref == 1 && slice_.clusterMap[i].level == 1) << i;
}

TEST_F(SliceBuild, KeepingStateKeepsPicturesAndRateState) {
  ASSERT_EQ(InitEncoderContext(&slice_, memory_, bytes_), 0);
  ASSERT_EQ(InitEncoderSlice(&slice_, 64, 32, kSampling420, 0, 12, 0, nullptr), 0);
  // Marks the states that should survive with values unlike their defaults; quality, for one,
  // would return to 70 in a new stream.
  slice_.current.planes[kPlaneY][0] = 77;
  slice_.quality = 123;
  // This one does not survive: overflowHold returns to 0 even when state is kept.
  slice_.overflowHold = 5;
  slice_.refreshState[0] = 9;
  // The search switches come back on; the options the caller set stay.
  slice_.allowBiPred = 0;
  slice_.fieldMotion = 0;
  slice_.overlapPrediction = 1;
  // The size and the sampling type change together with the keep flag, which shows that new
  // geometry alone does not discard pictures or rate state.
  ASSERT_EQ(InitEncoderSlice(&slice_, 128, 64, kSampling444, 0, 12, 1, nullptr), 0);
  EXPECT_EQ(slice_.allowBiPred, 1);
  EXPECT_EQ(slice_.fieldMotion, 1);
  EXPECT_EQ(slice_.overlapPrediction, 1);
  EXPECT_EQ(slice_.current.planes[kPlaneY][0], 77);
  EXPECT_EQ(slice_.quality, 123);
  EXPECT_EQ(slice_.overflowHold, 0);
  EXPECT_EQ(slice_.refreshState[0], 9);
  EXPECT_EQ(slice_.uvWidth, 128);
}

// Vectors reach margin rows that no border operation fills: a set-up that keeps the pictures
// greys a margin's worth of samples on each side of their visible rows, in encoder and decoder
// contexts alike, and keeps the visible rows. Nothing reads further.
TEST_F(SliceBuild, KeepingStateGreysTheMarginsAroundTheVisibleRows) {
  for (const bool decoder : {false, true}) {
    SCOPED_TRACE(decoder ? "decoder" : "encoder");
    ASSERT_EQ(decoder ? InitCommonContext(&slice_, memory_, bytes_) : InitEncoderContext(&slice_, memory_, bytes_), 0);
    ASSERT_EQ(SetSliceGeometry(&slice_, 96, 48, kSampling420, 0, 12, 0), 0);
    for (const ZemlPictureSet* set : {&slice_.current, &slice_.reference, &slice_.second}) {
      // Overwrites the margins and the visible rows alike, so any grey found afterwards was
      // written by the second set-up.
      std::fill(set->base16, set->base16 + set->words16, uint16_t(555));
    }
    const int keep = decoder ? SetSliceGeometry(&slice_, 96, 48, kSampling420, 0, 12, 1)
                             : InitEncoderSlice(&slice_, 96, 48, kSampling420, 0, 12, 1, nullptr);
    ASSERT_EQ(keep, 0);
    for (const ZemlPictureSet* set : {&slice_.current, &slice_.reference, &slice_.second}) {
      for (int plane = 0; plane < kPlanes; ++plane) {
        const uint16_t* region = set->base16 + plane * kPlaneRegionSamples;
        const ptrdiff_t visibleStart = set->planes[plane] - region;
        // Rows are packed without padding, so the visible area ends after width times height
        // samples: 96 x 48 = 4608 for luma and 48 x 24 = 1152 for each chroma plane.
        const ptrdiff_t visibleEnd = visibleStart + ptrdiff_t(slice_.PlaneWidth(plane)) * slice_.PlaneHeight(plane);
        const ptrdiff_t reachStart = visibleStart - kPlaneMarginSamples;
        // The margin behind the picture starts right after the last visible row and is cut off at
        // the end of the plane's region, so that the check does not run into the next plane. At
        // this size luma ends at 126976 + 4608 + 126976 = 258560, well short of that.
        const ptrdiff_t reachEnd = std::min<ptrdiff_t>(visibleEnd + kPlaneMarginSamples, kPlaneRegionSamples);
        // The leading margin is exactly the space between the region's start and the plane
        // pointer.
        ASSERT_EQ(reachStart, 0);
        for (ptrdiff_t i = reachStart; i < reachEnd; ++i) {
          const uint16_t expected = i >= visibleStart && i < visibleEnd ? 555 : 2048;
          if (region[i] != expected) {
            ADD_FAILURE() << "plane " << plane << " sample " << i - visibleStart << ": " << region[i];
            // One report per plane is enough; a missed fill would otherwise produce thousands.
            break;
          }
        }
      }
    }
  }
}

TEST_F(SliceBuild, ClearingAndResetting) {
  ASSERT_EQ(InitCommonContext(&slice_, memory_, bytes_), 0);
  ASSERT_EQ(SetSliceGeometry(&slice_, 64, 32, kSampling420, 0, 12, 1), 0);
  // Index -1 is the last margin sample before the visible V plane. Clearing has to turn it grey
  // although the slice was set up with its state kept.
  slice_.current.planes[kPlaneV][-1] = 1;
  EXPECT_EQ(ClearSliceContext(&slice_), 0);
  EXPECT_EQ(slice_.width, 0);
  EXPECT_EQ(slice_.bitDepth, 12);
  EXPECT_EQ(slice_.current.planes[kPlaneV][-1], 2048);
  EXPECT_EQ(ClearSliceContext(nullptr), kErrorNoContext);
  // Clearing keeps the buffers, whereas resetting hands the pool's blocks back. The slice has to
  // be built again before its buffers are used.
  ResetSliceContext(&slice_);
  EXPECT_EQ(slice_.pool->usedCount, 0);
  ResetSliceContext(nullptr);
}

TEST_F(SliceBuild, PictureDescriptorsDescribeCurrentOrReference) {
  ASSERT_EQ(InitEncoderContext(&slice_, memory_, bytes_), 0);
  ASSERT_EQ(InitEncoderSlice(&slice_, 1920, 272, kSampling422, 1, 12, 0, nullptr), 0);
  // Set after the set-up, since the call has no argument for it; the descriptor passes it on as
  // originY.
  slice_.firstRow = 544;
  // The descriptor starts uninitialised, so the fields checked below must be written by the call,
  // the null buffer included.
  ZemlPictureDesc desc;
  GetSlicePictureDesc(&desc, &slice_, false);
  EXPECT_EQ(desc.format.width, 1920u);
  EXPECT_EQ(desc.format.height, 272u);
  EXPECT_EQ(desc.format.sampling, kSampling422);
  EXPECT_EQ(desc.format.bits, 12u);
  EXPECT_EQ(desc.format.model, 1);
  EXPECT_EQ(desc.format.range, 0);
  // Strides are in bytes at two per sample: 1920 x 2 = 3840 for luma and 960 x 2 = 1920 for 4:2:2
  // chroma, which keeps the full 272 lines.
  EXPECT_EQ(desc.stride, 3840u);
  EXPECT_EQ(desc.rowBytes, 3840u);
  EXPECT_EQ(desc.chromaStride, 1920u);
  EXPECT_EQ(desc.lines, 272u);
  EXPECT_EQ(desc.planeU, reinterpret_cast<uint8_t*>(slice_.current.planes[kPlaneU]));
  EXPECT_EQ(desc.originY, 544u);
  EXPECT_EQ(desc.buffer, nullptr);
  GetSlicePictureDesc(&desc, &slice_, true);
  EXPECT_EQ(desc.planeY, reinterpret_cast<uint8_t*>(slice_.reference.planes[kPlaneY]));
}

TEST_F(SliceBuild, ASkipRequestRaisesBothWords) {
  ASSERT_EQ(InitEncoderContext(&slice_, memory_, bytes_), 0);
  RequestSkipFrame(&slice_);
  // overflowFlag is the word that makes EncodeSections stop after a section, so the request raises
  // it too; skipRequest tells a requested skip from a real overflow.
  EXPECT_EQ(slice_.overflowFlag.load(), 1);
  EXPECT_EQ(slice_.skipRequest.load(), 1);
  RequestSkipFrame(nullptr);
}

}  // namespace
