// ResizeFrame and its slices: the row mapping, chroma sampling changes, the slice split and the
// refusals. The pool is off here (its workers are exercised by the concurrency tests), so every
// slice count runs inline.
#include <gtest/gtest.h>

#include "ConversionPictures.h"
#include "frames/CapFrame.h"
#include "frames/FrameResize.h"

namespace {

struct Frames {
  Frames(const VideoFrameFormat& sourceFormat, const VideoFrameFormat& targetFormat) {
    picture = LayoutComponents(kVideoPackPLAN, sourceFormat, 11);
    EXPECT_TRUE(MakePlanarFrame(&source, sourceFormat, picture));
    EXPECT_TRUE(target.AllocPlanarAligned(targetFormat, false));
    PoisonPlanes(&target);
  }
  ~Frames() {
    source.FreeBuffer();
    target.FreeBuffer();
  }

  ComponentPicture picture;
  CVideoFrame source;
  CVideoFrame target;
};

TEST(FrameResize, AHalfHeightChromaTargetTakesTheNearestSourceChromaRow) {
  // 4:2:2 into 4:2:0 of the same size: luma copied, target chroma row r from source chroma row
  // 2r + 1 (the centre of the two rows it covers, rounded up).
  Frames frames(PlanarFormat(16, 8, 1, 12), PlanarFormat(16, 8, 0, 12));
  ASSERT_EQ(ResizeFrame(&frames.source, &frames.target, -1), 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_EQ(PlaneSample(frames.target, 0, x, y), frames.picture.At(0, x, y));
  }
  for (int p = 1; p <= 2; ++p) {
    for (int r = 0; r < 4; ++r) {
      for (int x = 0; x < 8; ++x) ASSERT_EQ(PlaneSample(frames.target, p, x, r), frames.picture.At(p, x, 2 * r + 1));
    }
  }
}

TEST(FrameResize, DepthAndSizeChangeTogether) {
  Frames frames(PlanarFormat(32, 16, 2, 12), PlanarFormat(16, 8, 1, 8));
  ASSERT_EQ(ResizeFrame(&frames.source, &frames.target, -1), 0);
  // Nearest samples, centred: luma x takes source 2x + 1, chroma x (8 of 32) 4x + 2; row y takes
  // source row 2y + 1.
  EXPECT_EQ(PlaneSample(frames.target, 0, 3, 2), std::min((frames.picture.At(0, 7, 5) + 8) >> 4, 255));
  EXPECT_EQ(PlaneSample(frames.target, 1, 3, 2), std::min((frames.picture.At(1, 14, 5) + 8) >> 4, 255));
}

TEST(FrameResize, EverySliceCountGivesTheSamePicture) {
  const VideoFrameFormat sourceFormat = PlanarFormat(40, 22, 0, 12);
  const VideoFrameFormat targetFormat = PlanarFormat(24, 14, 1, 12);
  Frames reference(sourceFormat, targetFormat);
  ASSERT_EQ(ResizeFrame(&reference.source, &reference.target, -1), 0);
  const PlaneImage expected = ReadPlanes(reference.target);
  for (int slices : {0, 1, 3, 4, 14, 15, 64, 100}) {
    Frames frames(sourceFormat, targetFormat);
    ASSERT_EQ(ResizeFrame(&frames.source, &frames.target, slices), 0) << slices;
    EXPECT_EQ(FirstDifference(expected, ReadPlanes(frames.target)), "") << slices << " slices";
  }
}

TEST(FrameResize, ASliceStartingPastThePlaneScalesNothing) {
  Frames frames(PlanarFormat(16, 8, 0, 8), PlanarFormat(16, 4, 0, 8));
  const PlaneImage before = ReadPlanes(frames.target);
  // Four rows in 8 slices: slices of one row; 4:2:0 chroma has 2 rows, so slices 2 and 3 write
  // only luma and slices 4 to 7 nothing.
  for (int slice = 4; slice < 8; ++slice) EXPECT_EQ(ResizeFrameSlice(&frames.source, &frames.target, slice, 8), 0);
  EXPECT_EQ(FirstDifference(before, ReadPlanes(frames.target)), "");
  EXPECT_EQ(ResizeFrameSlice(&frames.source, &frames.target, 3, 8), 0);
  EXPECT_EQ(FirstDifference(before, ReadPlanes(frames.target)).rfind("plane 0 row 3", 0), 0u);
}

TEST(FrameResize, DifferentColourModelsAreRefusedAndLeaveTheTarget) {
  Frames frames(PlanarFormat(16, 8, 2, 8, 1), PlanarFormat(16, 8, 2, 8, 0));
  const PlaneImage before = ReadPlanes(frames.target);
  EXPECT_EQ(ResizeFrame(&frames.source, &frames.target, -1), kResizeModelMismatch);
  EXPECT_EQ(ResizeFrame(&frames.source, &frames.target, 4), kResizeModelMismatch);
  EXPECT_EQ(ResizeFrameSlice16(&frames.source, &frames.target, FrameSize(16, 8), FramePoint(0, 0)),
            kResizeModelMismatch);
  EXPECT_EQ(FirstDifference(before, ReadPlanes(frames.target)), "");
}

TEST(FrameResize, ExplicitRowsScaleThatRangeOfEveryPlane) {
  const VideoFrameFormat sourceFormat = PlanarFormat(32, 16, 0, 12);
  const VideoFrameFormat targetFormat = PlanarFormat(16, 8, 0, 12);
  Frames whole(sourceFormat, targetFormat);
  ASSERT_EQ(ResizeFrame(&whole.source, &whole.target, -1), 0);
  Frames rows(sourceFormat, targetFormat);
  EXPECT_EQ(ResizeFrameSlice16(&rows.source, &rows.target, FrameSize(16, 4), FramePoint(0, 0)),
            kResizeModelMismatch);  // not the source width
  for (int first : {0, 4}) {
    EXPECT_EQ(ResizeFrameSlice16(&rows.source, &rows.target, FrameSize(32, 4), FramePoint(0, first)), 0);
  }
  EXPECT_EQ(FirstDifference(ReadPlanes(whole.target), ReadPlanes(rows.target)), "");
}

TEST(FrameResize, APairResizesTheSecondEyeOnlyWhenBothSetsAreStereo) {
  VideoFrameFormat format = PlanarFormat(16, 8, 0, 8);
  format.mode3d = 1;
  CapFrameSet source;
  CapFrameSet target;
  ASSERT_TRUE(CapFrameSetAlloc(&source, format));
  format.width = 8;
  ASSERT_TRUE(CapFrameSetAlloc(&target, format));
  PoisonPlanes(&target.frames[0]);
  PoisonPlanes(&target.frames[1]);
  const PlaneImage right = ReadPlanes(target.frames[1]);
  target.frames[0].format.mode3d = 0;
  EXPECT_EQ(ResizeFramePair(&source, &target, -1), 0);
  EXPECT_EQ(FirstDifference(right, ReadPlanes(target.frames[1])), "");
  target.frames[0].format.mode3d = 1;
  EXPECT_EQ(ResizeFramePair(&source, &target, -1), 0);
  EXPECT_NE(FirstDifference(right, ReadPlanes(target.frames[1])), "");
  CapFrameSetRelease(&source);
  CapFrameSetRelease(&target);
}

}  // namespace
