/*
 * Checks how CVideoFrame sizes, lays out, fills, owns and addresses its planes, and how views and
 * pasting cut a rectangle. Frames are built from Planar formats and then allocated, wrapped or
 * split, and plane addresses, sizes and samples are compared with values worked out by hand. A
 * plane set owns its block when bufferSize is not 0, so the tests that lend a block reset that
 * field, and OwnedFrame releases what its frame owns. Field mode and views change only how lines
 * are addressed; the samples stay where they are.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/LogCapture.h"
#include "frames/VideoFrame.h"
#include "framework/system/SystemMemory.h"

namespace {

VideoFrameFormat Planar(uint32_t width, uint32_t height, int sampling, uint32_t bits, bool alpha = false) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.sampling = sampling;
  format.bits = bits;
  format.alpha = alpha ? 1 : 0;
  return format;
}

// Frees what the frame owns when the test ends.
struct OwnedFrame : CVideoFrame {
  // FreeBuffer() releases only the frame's first plane set, so the second field's set needs a call
  // of its own.
  ~OwnedFrame() {
    FreeBuffer(field2);
    FreeBuffer();
  }
};

bool SameSet(const VideoPlaneSet& a, const VideoPlaneSet& b) {
  return a.rowBytes == b.rowBytes && a.stride == b.stride && a.lines == b.lines && a.chromaStride == b.chromaStride &&
         a.planeY == b.planeY && a.planeU == b.planeU && a.planeV == b.planeV && a.planeA == b.planeA &&
         a.buffer == b.buffer && a.bufferSize == b.bufferSize;
}

bool SameFrame(const CVideoFrame& a, const CVideoFrame& b) {
  // Compares addresses and geometry, not samples: a saved copy of the record stays the same as the
  // frame only while nothing is moved or reallocated.
  return VideoFormatEquals(a.format, b.format) && a.format.alpha == b.format.alpha && SameSet(a, b) &&
         SameSet(a.field2, b.field2) && a.pack == b.pack;
}

uint64_t VideoFrameChromaRows(const CVideoFrame& frame) {
  // 4:2:0 has one chroma row for two lines, rounded down, so a single line has none.
  return ChromaHalfHeight(frame.format.sampling) ? frame.lines / 2 : frame.lines;
}

// Every byte a plane's rows reach lies inside the frame's block.
void ExpectPlanesInsideBlock(const CVideoFrame& frame) {
  const auto inside = [&](const uint8_t* plane, uint64_t bytes) {
    const uint8_t* block = static_cast<const uint8_t*>(frame.buffer);
    return plane >= block && uint64_t(plane - block) + bytes <= frame.bufferSize;
  };
  // ASSERT leaves only this helper, not the calling test; it keeps the checks below from working
  // on null planes.
  ASSERT_NE(frame.planeY, nullptr);
  ASSERT_NE(frame.planeU, nullptr);
  ASSERT_NE(frame.planeV, nullptr);
  EXPECT_TRUE(inside(frame.planeY, frame.lines * frame.stride));
  EXPECT_TRUE(inside(frame.planeU, VideoFrameChromaRows(frame) * frame.chromaStride));
  EXPECT_TRUE(inside(frame.planeV, VideoFrameChromaRows(frame) * frame.chromaStride));
  // Not a strict order: a picture one sample wide, or 4:2:0 with one line, has no chroma bytes,
  // and U and V may then share an address.
  EXPECT_LE(frame.planeU, frame.planeV);
  if (frame.format.alpha) {
    ASSERT_NE(frame.planeA, nullptr);
    EXPECT_TRUE(inside(frame.planeA, frame.lines * frame.stride));
  } else {
    EXPECT_EQ(frame.planeA, nullptr);
  }
  for (const uint8_t* plane : {frame.planeY, frame.planeU, frame.planeV}) EXPECT_EQ(uintptr_t(plane) % 32, 0u);
}

uint16_t SampleAt(const uint8_t* row, uint64_t index, uint32_t bytes) {
  if (bytes == 1) return row[index];
  uint16_t value;
  // memcpy reads the 16-bit sample in host byte order without casting the byte pointer, which
  // would break the aliasing rules.
  std::memcpy(&value, row + 2 * index, 2);
  return value;
}

// Every sample of a plane's picture area holds the value.
bool PlaneHolds(const uint8_t* plane, uint64_t stride, uint64_t width, uint64_t rows, uint32_t bytes, uint16_t value) {
  // Looks at width samples of each row and ignores the padding up to the stride.
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t i = 0; i < width; ++i) {
      if (SampleAt(plane + r * stride, i, bytes) != value) return false;
    }
  }
  return true;
}

TEST(VideoFrameSizes, BufferSizeFollowsThePlaneRule) {
  // The size is the planes plus 32 spare bytes for alignment: 1920 * 1080 * 3 / 2 + 32 = 3110432
  // for 4:2:0, and alpha adds another 2073600. Above 8 bits a sample takes two bytes.
  EXPECT_EQ(Planar(1920, 1080, 0, 8).BufferSize(), 3110432u);
  EXPECT_EQ(Planar(1920, 1080, 0, 8, true).BufferSize(), 5184032u);
  EXPECT_EQ(Planar(1920, 1080, 1, 12).BufferSize(), 8294432u);
  EXPECT_EQ(Planar(1920, 1080, 2, 10).BufferSize(), 3u * 1920 * 1080 * 2 + 32);
  // A sampling code outside 0..2 is laid out as 4:2:2.
  EXPECT_EQ(Planar(1920, 1080, 7, 12).BufferSize(), 8294432u);
  EXPECT_EQ(Planar(0, 0, 1, 8).BufferSize(), 32u);
}

TEST(VideoFrameSizes, SizesAreSixtyFourBitAndSaturate) {
  const VideoFrameFormat huge = Planar(50000, 50000, 1, 16);
  // This is address arithmetic from the base 0x1000, with no memory behind it. The Y plane alone
  // takes 50000 * 2 * 50000 = 5000000000 bytes, more than 32 bits can count.
  const PlaneLayout layout = ComputePlaneLayout(huge, huge.width, 0x1000);
  EXPECT_EQ(layout.offsetU - layout.offsetY, 5000000000u);
  EXPECT_EQ(layout.offsetV - layout.offsetU, 2500000000u);
  EXPECT_EQ(huge.BufferSize(), 5000000000u + 5000000000u + 32);

  // Too large for 64 bits: the size sticks at the top and nothing is allocated.
  const VideoFrameFormat impossible = Planar(0xFFFFFFFF, 0xFFFFFFFF, 2, 16, true);
  // Sticking at the top matters: a product that wrapped round could look like a small size and be
  // allocated.
  EXPECT_EQ(impossible.BufferSize(), UINT64_MAX);
  LogCapture log;
  OwnedFrame frame;
  EXPECT_FALSE(frame.Realloc(impossible, false));
  EXPECT_EQ(frame.buffer, nullptr);
  EXPECT_EQ(log.Count("5 VFRM: Alloc of 18446744073709551615 bytes failed"), 1);
}

TEST(VideoFrameLayout, MisalignedBlockPlacesLumaAtTheNextBoundaryAndStillHoldsEverything) {
  const VideoFrameFormat format = Planar(1920, 1080, 0, 8, true);
  const uint64_t size = format.BufferSize();
  // base is a multiple of 32, so a block at base + 8 finds its next boundary at base + 32. That
  // uses 24 of the 32 spare bytes in BufferSize, and the extra 32 allocated here cover the shift
  // by 8.
  uint8_t* base = static_cast<uint8_t*>(AlignedAlloc(size + 32, 32));
  CVideoFrame frame;
  frame.format = format;
  ASSERT_TRUE(frame.SetPlanes(base + 8, size, true));
  EXPECT_EQ(frame.planeY, base + 32);
  ExpectPlanesInsideBlock(frame);
  frame.bufferSize = 0;  // the block stays the test's
  AlignedFree(base);
}

TEST(VideoFrameLayout, BlockTooSmallKeepsThePlanesPlacedSoFar) {
  const VideoFrameFormat format = Planar(64, 16, 1, 8);
  // Y needs 1024 bytes and U 512, and at most 31 are lost to alignment: 1567 of the 1668 given. V
  // would bring the need to 2048.
  std::vector<uint8_t> block(64 * 16 + 32 * 16 + 132);  // Y and U fit wherever it starts, V does not
  CVideoFrame frame;
  EXPECT_FALSE(frame.SetFormatAndPlanes(format, block.data(), block.size(), true));
  EXPECT_NE(frame.planeY, nullptr);
  EXPECT_NE(frame.planeU, nullptr);
  EXPECT_EQ(frame.planeV, nullptr);
  frame.bufferSize = 0;
}

TEST(VideoFrameLayout, AlignedAllocationRoundsToSixteenAndKeepsTheNominalSize) {
  OwnedFrame frame;
  ASSERT_TRUE(frame.AllocPlanarAligned(Planar(1918, 1080, 1, 12), true));
  // 1918x1080 is laid out as 1920x1088: 1920 * 2 = 3840 bytes a row, half of that for chroma, and
  // 3840 * 1088 * 2 + 32 = 8355872 in all. The format keeps the picture's own size, so lines and
  // format.height differ.
  EXPECT_EQ(frame.stride, 3840u);
  EXPECT_EQ(frame.rowBytes, 3840u);
  EXPECT_EQ(frame.lines, 1088u);
  EXPECT_EQ(frame.chromaStride, 1920u);
  EXPECT_EQ(frame.bufferSize, 8355872u);
  EXPECT_EQ(frame.format.width, 1918u);
  EXPECT_EQ(frame.format.height, 1080u);
  EXPECT_EQ(frame.pack, kVideoPackPLAN);
  ExpectPlanesInsideBlock(frame);
}

// The layout's chroma stride is half the row's samples: an odd 12-bit width needs no more
// than the buffer-size rule gives (half its byte count would leave V outside the block).
TEST(VideoFrameLayout, OddWidthFitsItsBufferSize) {
  OwnedFrame frame;
  ASSERT_TRUE(frame.AllocPlanar(Planar(1919, 1080, 1, 12), true));
  // Each plane is rounded up to a multiple of 32: Y from 1919 * 2 * 1080 = 4145040 to 4145056, U
  // and V from 959 * 2 * 1080 = 2071440 to 2071456 each. With the 32 spare bytes that makes
  // 8288000.
  EXPECT_EQ(frame.bufferSize, 8288000u);
  EXPECT_EQ(frame.chromaStride, 1918u);
  ExpectPlanesInsideBlock(frame);
}

TEST(VideoFrameLayout, SmallWidthsOfEveryDepthAndSamplingFitAndFill) {
  // Widths 1 to 33 cross the multiples of 16 and 32, and the odd heights make 4:2:0 round its
  // chroma rows down. At these sizes the rounding of each plane weighs most against the spare
  // bytes.
  for (uint32_t width = 1; width <= 33; ++width) {
    for (uint32_t bits : {8u, 10u, 12u}) {
      for (int sampling = 0; sampling < 3; ++sampling) {
        for (bool alpha : {false, true}) {
          for (uint32_t height : {1u, 2u, 3u, 17u}) {
            SCOPED_TRACE(testing::Message() << width << "x" << height << " s" << sampling << " b" << bits << " a"
                                            << alpha);
            const VideoFrameFormat format = Planar(width, height, sampling, bits, alpha);
            OwnedFrame frame;
            ASSERT_TRUE(frame.AllocPlanar(format, true));
            ExpectPlanesInsideBlock(frame);
            OwnedFrame aligned;
            ASSERT_TRUE(aligned.AllocPlanarAligned(format, true));
            ExpectPlanesInsideBlock(aligned);
          }
        }
      }
    }
  }
}

TEST(VideoFrameFill, BlackDependsOnRangeModelAndDepth) {
  struct Case {
    uint32_t bits;
    int range;
    int model;
    uint16_t luma;
    uint16_t chroma;
  };
  // Narrow black is 16 scaled to the depth, 16 << (bits - 8), so 256 at 12 bits; full-range black
  // is 0. Range -1 counts as narrow here, although IsNarrowRange(-1) is false. With model 0 chroma
  // sits at the middle, 1 << (bits - 1); with model 1 the planes U and V take the same value as
  // luma.
  const Case cases[] = {
      {8, 1, 0, 16, 128},   {8, 0, 0, 0, 128},    {8, -1, 0, 16, 128}, {10, 1, 0, 64, 512},
      {12, 1, 0, 256, 2048}, {12, 0, 0, 0, 2048}, {8, 0, 1, 0, 0},     {8, 1, 1, 16, 16},
      {12, 1, 1, 256, 256}, {16, 1, 0, 4096, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, range " << c.range << ", model " << c.model);
    VideoFrameFormat format = Planar(37, 9, 1, c.bits, true);
    format.range = c.range;
    format.model = c.model;
    OwnedFrame frame;
    ASSERT_TRUE(frame.Realloc(format, true));
    const uint32_t bytes = SampleBytes(format);
    EXPECT_TRUE(PlaneHolds(frame.planeY, frame.stride, 37, 9, bytes, c.luma));
    EXPECT_TRUE(PlaneHolds(frame.planeA, frame.stride, 37, 9, bytes, c.luma));
    // 37 samples of luma give 37 / 2 = 18 of chroma, and 4:2:2 keeps all 9 rows.
    EXPECT_TRUE(PlaneHolds(frame.planeU, frame.chromaStride, 18, 9, bytes, c.chroma));
    EXPECT_TRUE(PlaneHolds(frame.planeV, frame.chromaStride, 18, 9, bytes, c.chroma));
  }
}

TEST(VideoFrameFill, ClearPlanesWritesFullRangeBlackWhateverTheRange) {
  VideoFrameFormat format = Planar(20, 6, 0, 12, true);
  format.range = 1;
  OwnedFrame frame;
  ASSERT_TRUE(frame.AllocPlanar(format, true));
  // In contrast to the fill on allocation, which gives 256 for narrow 12-bit luma, this writes 0
  // even though the range is 1. Chroma still depends on the model: 2048 here, 0 for the RGB format
  // below.
  frame.ClearPlanes();
  EXPECT_TRUE(PlaneHolds(frame.planeY, frame.stride, 20, 6, 2, 0));
  EXPECT_TRUE(PlaneHolds(frame.planeA, frame.stride, 20, 6, 2, 0));
  EXPECT_TRUE(PlaneHolds(frame.planeU, frame.chromaStride, 10, 3, 2, 2048));
  EXPECT_TRUE(PlaneHolds(frame.planeV, frame.chromaStride, 10, 3, 2, 2048));

  format = Planar(20, 6, 2, 8);
  format.model = 1;
  ASSERT_TRUE(frame.Realloc(format, true));
  frame.ClearPlanes();
  EXPECT_TRUE(PlaneHolds(frame.planeU, frame.chromaStride, 20, 6, 1, 0));
}

TEST(VideoFrameOwnership, ReallocReusesALargeEnoughBlockAndReplacesASmallerOne) {
  OwnedFrame frame;
  ASSERT_TRUE(frame.Realloc(Planar(64, 64, 2, 12), false));
  void* first = frame.buffer;
  const uint64_t firstSize = frame.bufferSize;
  // 32x32 in 4:2:0 needs 1568 bytes and fits into the 24608 of the first block, so that block
  // stays with its full size on record and only the layout changes. 128x128 no longer fits and
  // gets a block of exactly its own size.
  ASSERT_TRUE(frame.Realloc(Planar(32, 32, 0, 8), false));
  EXPECT_EQ(frame.buffer, first);
  EXPECT_EQ(frame.bufferSize, firstSize);
  EXPECT_EQ(frame.format.width, 32u);
  ASSERT_TRUE(frame.Realloc(Planar(128, 128, 2, 12), false));
  EXPECT_EQ(frame.bufferSize, Planar(128, 128, 2, 12).BufferSize());
  ExpectPlanesInsideBlock(frame);
}

TEST(VideoFrameOwnership, ZeroSizesAreRefusedWithALogLineAndChangeNothing) {
  LogCapture log;
  OwnedFrame frame;
  ASSERT_TRUE(frame.AllocPlanar(Planar(64, 32, 1, 8), false));
  // A snapshot of the record, not of the samples; SameFrame compares the addresses in it.
  const CVideoFrame before = frame;
  EXPECT_FALSE(frame.Realloc(Planar(0, 1080, 1, 8), true));
  EXPECT_FALSE(frame.AllocPlanar(Planar(1920, 0, 1, 8), true));
  EXPECT_FALSE(frame.AllocPlanarAligned(Planar(0, 0, 1, 8), true));
  // Rounding up to 16 runs past 32 bits: the rounded size is 0.
  EXPECT_FALSE(frame.AllocPlanarAligned(Planar(0xFFFFFFF8u, 1080, 1, 8), true));
  EXPECT_TRUE(SameFrame(before, frame));
  // AllocPlanarAligned refuses 0x0 under its own name, but passes a rounded size on to
  // AllocPlanar, which is why the last line carries that name and 1088 lines.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "5 VFRM: ACHTUNG Realloc Alloc Dim 0x1080 requested",
                             "5 VFRM: ACHTUNG AllocPlanar Alloc Dim 1920x0 requested",
                             "5 VFRM: ACHTUNG AllocPlanarAligned Alloc Dim 0x0 requested",
                             "5 VFRM: ACHTUNG AllocPlanar Alloc Dim 0x1088 requested",
                         }));
}

TEST(VideoFrameOwnership, FreeBufferReleasesOnlyAnOwnedBlockAndNullsItsPlanes) {
  uint8_t picture[64];
  int keepAlive = 0;
  CVideoFrame wrapped;
  // The last argument is the buffer size. With 0 the frame does not own the memory, so FreeBuffer
  // must leave it alone even though buffer is set.
  CVideoFrame::Wrap(&wrapped, Planar(16, 4, 1, 8), kVideoPackUYVY, picture, 32, 32, &keepAlive, 0);
  const CVideoFrame before = wrapped;
  wrapped.FreeBuffer();
  EXPECT_TRUE(SameFrame(before, wrapped));
  EXPECT_EQ(wrapped.planeY, picture);
  EXPECT_EQ(wrapped.buffer, &keepAlive);
  EXPECT_EQ(wrapped.pack, kVideoPackUYVY);
  EXPECT_EQ(wrapped.lines, 4u);

  CVideoFrame owned;
  ASSERT_TRUE(owned.AllocPlanar(Planar(16, 4, 1, 8, true), false));
  // Fills the second plane set with lines that run backwards in memory. The stride is stored
  // unsigned, so -32 wraps round and only the cast to int64_t gives it back.
  owned.AttachPacked(picture, -32, 32, &keepAlive, 0);
  EXPECT_EQ(owned.field2.lines, 4u);
  EXPECT_EQ(int64_t(owned.field2.stride), -32);
  owned.FreeBuffer();
  EXPECT_EQ(owned.buffer, nullptr);
  EXPECT_EQ(owned.bufferSize, 0u);
  EXPECT_EQ(owned.planeY, nullptr);
  EXPECT_EQ(owned.planeU, nullptr);
  EXPECT_EQ(owned.planeV, nullptr);
  EXPECT_EQ(owned.planeA, nullptr);
  EXPECT_EQ(owned.field2.planeY, picture);
  EXPECT_EQ(owned.field2.buffer, &keepAlive);
}

// Rebuilding a record that owns a block releases the block (LeakSanitizer would report it).
TEST(VideoFrameOwnership, RebuildingARecordReleasesItsOwnedBlocks) {
  uint8_t picture[64];
  CVideoFrame frame;
  ASSERT_TRUE(frame.AllocPlanar(Planar(16, 4, 1, 8), false));
  // Gives the second set a block of its own, so that Wrap has two blocks to release.
  ASSERT_TRUE(CVideoFrame::Reserve(frame.field2, 256));
  CVideoFrame::Wrap(&frame, Planar(16, 4, 1, 8), kVideoPackUYVY, picture, 32, 32, nullptr, 0);
  EXPECT_EQ(frame.buffer, nullptr);
  EXPECT_EQ(frame.field2.buffer, nullptr);

  ASSERT_TRUE(frame.AllocPlanar(Planar(16, 4, 1, 8), false));
  void* block = frame.buffer;
  ASSERT_TRUE(frame.AllocPlanar(Planar(8, 4, 1, 8), false));
  EXPECT_EQ(frame.buffer, block);  // its own block is reused, not released
  frame.FreeBuffer();
}

TEST(VideoFrameLines, FieldModeAddressesAlternateFields) {
  VideoFrameFormat format = Planar(64, 16, 1, 8, true);
  format.interlaced = 1;
  OwnedFrame frame;
  ASSERT_TRUE(frame.AllocPlanar(format, false));
  EXPECT_EQ(frame.FieldLineStep(), 2 * frame.stride);
  ASSERT_TRUE(frame.SplitFields());
  EXPECT_TRUE(frame.InFieldMode());
  EXPECT_EQ(frame.LumaLine(5), frame.field2.planeY + 2 * frame.stride);
  EXPECT_EQ(frame.LumaLine(4), frame.planeY + 2 * frame.stride);
  EXPECT_EQ(frame.AlphaLine(5), frame.field2.planeA + 2 * frame.stride);
  EXPECT_EQ(frame.ChromaLineU(5), frame.field2.planeU + 2 * frame.chromaStride);
  EXPECT_EQ(frame.ChromaLineV(4), frame.planeV + 2 * frame.chromaStride);
  EXPECT_EQ(frame.FieldLineStep(), frame.stride);

  // 4:2:0 chroma rows serve both fields.
  format.sampling = 0;
  OwnedFrame frame420;
  ASSERT_TRUE(frame420.AllocPlanar(format, false));
  uint8_t* const unsplit = frame420.ChromaLineU(5);
  EXPECT_EQ(unsplit, frame420.planeU + 2 * frame420.chromaStride);
  ASSERT_TRUE(frame420.SplitFields());
  EXPECT_EQ(frame420.ChromaLineU(5), unsplit);
  EXPECT_EQ(frame420.ChromaLineV(5), frame420.planeV + 2 * frame420.chromaStride);
}

// Field mode changes the addressing, never the address of a line.
TEST(VideoFrameLines, SplitAndJoinKeepEveryLineWhereItWasAndRestoreTheGeometry) {
  for (int sampling = 0; sampling < 3; ++sampling) {
    for (uint32_t height : {2u, 5u, 16u}) {
      SCOPED_TRACE(testing::Message() << "sampling " << sampling << " height " << height);
      VideoFrameFormat format = Planar(24, height, sampling, 12, true);
      format.interlaced = 1;
      OwnedFrame frame;
      ASSERT_TRUE(frame.AllocPlanar(format, false));
      const CVideoFrame before = frame;
      std::vector<uint8_t*> lines;
      for (uint32_t n = 0; n < height; ++n) {
        // Four addresses are stored for each line in this order; the loop after the split walks
        // the list with i and has to ask for them in the same order.
        for (uint8_t* line : {frame.LumaLine(n), frame.ChromaLineU(n), frame.ChromaLineV(n), frame.AlphaLine(n)}) {
          lines.push_back(line);
        }
      }
      ASSERT_TRUE(frame.SplitFields());
      EXPECT_EQ(frame.lines + frame.field2.lines, height);
      EXPECT_TRUE(frame.SplitFields());  // already split
      size_t i = 0;
      for (uint32_t n = 0; n < height; ++n) {
        EXPECT_EQ(frame.LumaLine(n), lines[i++]) << n;
        EXPECT_EQ(frame.ChromaLineU(n), lines[i++]) << n;
        EXPECT_EQ(frame.ChromaLineV(n), lines[i++]) << n;
        EXPECT_EQ(frame.AlphaLine(n), lines[i++]) << n;
      }
      ASSERT_TRUE(frame.JoinFields());
      EXPECT_TRUE(SameFrame(before, frame));
      EXPECT_TRUE(frame.JoinFields());  // not in field mode
    }
  }
}

TEST(VideoFrameLines, FieldModeChangesAreRefusedWhereTheyCannotHold) {
  VideoFrameFormat format = Planar(16, 8, 1, 8);
  OwnedFrame progressive;
  ASSERT_TRUE(progressive.AllocPlanar(format, false));
  EXPECT_FALSE(progressive.SplitFields());
  // Joining a progressive frame fails, whereas an interlaced frame that is not split reports
  // success and stays unchanged.
  EXPECT_FALSE(progressive.JoinFields());

  format.interlaced = 1;
  OwnedFrame frame;
  ASSERT_TRUE(frame.AllocPlanar(format, false));
  // Each obstacle is set alone and taken away again, so each refusal has a single cause. The
  // successful split further down shows that the frame itself was fit.
  frame.pack = 0;
  EXPECT_FALSE(frame.SplitFields());
  frame.pack = kVideoPackPLAN;
  int keepAlive = 0;
  frame.field2.buffer = &keepAlive;
  EXPECT_FALSE(frame.SplitFields());
  frame.field2.buffer = nullptr;

  OwnedFrame oneLine;
  ASSERT_TRUE(oneLine.AllocPlanar(Planar(16, 1, 1, 8), false));
  oneLine.format.interlaced = 1;
  EXPECT_FALSE(oneLine.SplitFields());

  // Fields that do not lie interleaved in one block cannot be joined.
  ASSERT_TRUE(frame.SplitFields());
  // Moved by one byte, the second field no longer starts exactly one line after the first, so no
  // single stride can describe both.
  frame.field2.planeY += 1;
  EXPECT_FALSE(frame.JoinFields());
}

TEST(VideoFrameViews, SplitSlicesCutsBandsOfAlignedHeight) {
  struct Case {
    int sampling;
    uint32_t height;
    int count;
    int alignment;
    int bands;
    uint32_t band;
    uint32_t last;
  };
  // A band is the height divided by the count, rounded up, then rounded up to the alignment: 1080
  // / 8 = 135 becomes 136, which leaves 1080 - 7 * 136 = 128 lines for the last band. Rounding up
  // can use up the picture early, so there may be fewer bands than asked for. 4:2:0 needs even
  // bands even at alignment 1, hence 2, 2 and 1 for five lines. Alignment 0 acts like 1.
  const Case cases[] = {
      {1, 1080, 8, 2, 8, 136, 128}, {1, 1080, 7, 8, 7, 160, 120}, {1, 1080, 1, 2, 1, 1080, 1080},
      {0, 1080, 8, 1, 8, 136, 128}, {1, 5, 8, 0, 5, 1, 1},        {0, 5, 8, 1, 3, 2, 1},
      {2, 1, 4, 16, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.height << " lines in " << c.count << " aligned " << c.alignment);
    OwnedFrame frame;
    ASSERT_TRUE(frame.AllocPlanar(Planar(64, c.height, c.sampling, 12, true), false));
    std::vector<CVideoFrameView> views(size_t(c.count));
    ASSERT_EQ(CVideoFrame::SplitSlices(frame, views.data(), c.count, c.alignment), c.bands);
    uint32_t row = 0;
    for (int i = 0; i < c.bands; ++i) {
      const CVideoFrameView& view = views[size_t(i)];
      const uint32_t expected = i + 1 < c.bands ? c.band : c.last;
      EXPECT_EQ(view.format.height, expected) << i;
      EXPECT_EQ(view.lines, expected) << i;
      EXPECT_EQ(view.originY, row) << i;
      EXPECT_EQ(view.format.width, 64u);
      EXPECT_EQ(view.parentHeight, c.height);
      EXPECT_EQ(view.planeY, frame.LumaLine(row)) << i;
      EXPECT_EQ(view.planeU, frame.ChromaLineU(row)) << i;
      EXPECT_EQ(view.planeA, frame.AlphaLine(row)) << i;
      EXPECT_EQ(view.rowBytes, 128u);
      // A view owns nothing; its planes point into the frame, so it is of use only while the
      // frame's block lives.
      EXPECT_EQ(view.buffer, nullptr);
      row += expected;
    }
    EXPECT_EQ(row, c.height);
  }
}

TEST(VideoFrameViews, SplitSlicesWritesNothingForNoBandsOrNoHeight) {
  CVideoFrame frame;
  CVideoFrameView view;
  view.originY = 77;
  EXPECT_EQ(CVideoFrame::SplitSlices(frame, &view, 0, 2), 0);
  // A count of zero or less comes straight back as the result, so a caller has to test for a value
  // above 0.
  EXPECT_EQ(CVideoFrame::SplitSlices(frame, &view, -3, 2), -3);
  EXPECT_EQ(CVideoFrame::SplitSlices(frame, &view, 4, 2), 0);  // height 0
  EXPECT_EQ(view.originY, 77u);
}

TEST(VideoFrameViews, ViewsAreCutToTheParentAndPointIntoIt) {
  OwnedFrame frame;
  VideoFrameFormat format = Planar(1920, 1080, 0, 12, true);
  format.rate = 50000;
  ASSERT_TRUE(frame.AllocPlanar(format, false));

  CVideoFrameView view;
  CVideoFrame::MakeSliceView(&view, frame, FrameSize(100, 200), FramePoint(64, 1000));
  EXPECT_EQ(view.format.width, 100u);
  EXPECT_EQ(view.format.height, 80u);
  EXPECT_EQ(view.lines, 80u);
  EXPECT_EQ(view.planeY, frame.planeY + 1000 * frame.stride + 64 * 2);
  EXPECT_EQ(view.planeU, frame.planeU + 500 * frame.chromaStride + 32 * 2);
  EXPECT_EQ(view.planeV, frame.planeV + 500 * frame.chromaStride + 32 * 2);
  EXPECT_EQ(view.planeA, frame.planeA + 1000 * frame.stride + 64 * 2);
  EXPECT_EQ(view.rowBytes, 200u);
  EXPECT_EQ(view.stride, frame.stride);

  // Past an edge: nothing of the parent.
  CVideoFrame::MakeSliceView(&view, frame, FrameSize(100, 200), FramePoint(0, 1080));
  EXPECT_EQ(view.format.height, 0u);
  EXPECT_EQ(view.planeY, nullptr);
  CVideoFrame::MakeSliceView(&view, frame, FrameSize(100, 200), FramePoint(1900, 0));
  EXPECT_EQ(view.format.width, 20u);
  // Origin plus height would wrap round in 32 bits and could pass for a place inside the picture.
  // The height must still be cut to 0, while the origin stays as given.
  CVideoFrame::MakeView(&view, frame, FrameSize(100, 0xFFFFFFFF), FramePoint(0, 0xFFFFFF00));
  EXPECT_EQ(view.format.height, 0u);
  EXPECT_EQ(view.originY, 0xFFFFFF00u);

  // Tests ClampView on a record filled by hand: 1080 - 1000 leaves 80 lines, and lines has to
  // follow format.height.
  view = CVideoFrameView{};
  view.parentWidth = 1920;
  view.parentHeight = 1080;
  view.originY = 1000;
  view.format.width = 1920;
  view.format.height = 136;
  view.lines = 136;
  CVideoFrame::ClampView(&view);
  EXPECT_EQ(view.format.height, 80u);
  EXPECT_EQ(view.lines, 80u);
}

TEST(VideoFrameViews, DescribeViewGivesParentOriginAndMode) {
  OwnedFrame frame;
  VideoFrameFormat format = Planar(1920, 1080, 1, 12);
  format.rate = 50000;
  ASSERT_TRUE(frame.AllocPlanar(format, false));
  CVideoFrameView views[8];
  ASSERT_EQ(CVideoFrame::SplitSlices(frame, views, 8, 2), 8);
  char text[64];
  // The text gives the parent's size, the origin and the view's own size with its rate. The result
  // is its length, 29 characters; a buffer size of 0 gives -1.
  EXPECT_EQ(CVideoFrame::DescribeView(views[1], text, sizeof text), 29);
  EXPECT_STREQ(text, "[1920x1080/0:136]-1920x136p50");
  char cut[10];
  CVideoFrame::DescribeView(views[1], cut, sizeof cut);
  EXPECT_STREQ(cut, "[1920x108");
  EXPECT_EQ(CVideoFrame::DescribeView(views[1], cut, 0), -1);
}

TEST(VideoFramePaste, CopiesTheRectangleCutAtTheEdges) {
  for (uint32_t bits : {8u, 12u}) {
    SCOPED_TRACE(bits);
    const uint32_t bytes = bits <= 8 ? 1 : 2;
    OwnedFrame target;
    ASSERT_TRUE(target.AllocPlanar(Planar(16, 8, 0, bits, true), false));
    target.ClearPlanes();
    OwnedFrame source;
    ASSERT_TRUE(source.AllocPlanar(Planar(8, 8, 0, bits, true), false));
    // Both bytes of a 16-bit sample get the same value, so it reads as 0x1111 in either byte
    // order. That is more than 12 bits hold, and the paste has to carry it over unchanged.
    for (uint64_t i = 0; i < source.lines * source.stride; ++i) source.planeY[i] = source.planeA[i] = 0x11;
    for (uint64_t i = 0; i < 4 * source.chromaStride; ++i) source.planeU[i] = source.planeV[i] = 0x22;

    target.PasteFrom(source, FrameSize(8, 8), FramePoint(12, 6));  // cut to 4 x 2
    const uint16_t luma = bytes == 1 ? 0x11 : 0x1111;
    const uint16_t chroma = bytes == 1 ? 0x22 : 0x2222;
    // ClearPlanes left 0 in luma and alpha and this middle value in chroma, 128 or 2048, which
    // marks the samples the paste must not reach.
    const uint16_t grey = uint16_t(1u << (bits - 1));
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        const bool inside = x >= 12 && y >= 6;
        EXPECT_EQ(SampleAt(target.LumaLine(y), x, bytes), inside ? luma : 0) << x << "," << y;
        EXPECT_EQ(SampleAt(target.AlphaLine(y), x, bytes), inside ? luma : 0) << x << "," << y;
      }
    }
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        const bool inside = x >= 6 && y == 3;
        EXPECT_EQ(SampleAt(target.planeU + y * target.chromaStride, x, bytes), inside ? chroma : grey);
        EXPECT_EQ(SampleAt(target.planeV + y * target.chromaStride, x, bytes), inside ? chroma : grey);
      }
    }

    // An origin at or past the edge copies nothing.
    target.ClearPlanes();
    target.PasteFrom(source, FrameSize(8, 8), FramePoint(16, 0));
    target.PasteFrom(source, FrameSize(8, 8), FramePoint(0, 8));
    EXPECT_TRUE(PlaneHolds(target.planeY, target.stride, 16, 8, bytes, 0));
  }
}

}  // namespace
