/*
 * Draws text, boxes and fills on a frame whose samples are all 0 and reads back which samples
 * changed. The fixture holds a single frame: Make replaces it with a zeroed one, so it has to run
 * before a drawing that is to be measured alone. LumaBox then gives the bounds of what was drawn,
 * and a left edge of -1 means that nothing was. The last test goes further and saves the frame as
 * PNG, which ImageMagick's convert decodes for a pixel count, so it needs /bin/sh and that
 * program.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/TempDir.h"
#include "frames/FrameDrawing.h"
#include "frames/PictureFile.h"
#include "frames/VideoFrame.h"

namespace {

class FrameDrawingTest : public testing::Test {
 protected:
  ~FrameDrawingTest() override { frame_.FreeBuffer(); }

  // A frame of the size, sampling and depth with every sample 0.
  void Make(uint32_t width, uint32_t height, int sampling, uint32_t bits = 8) {
    VideoFrameFormat format;
    format.width = width;
    format.height = height;
    format.sampling = sampling;
    format.bits = bits;
    format.range = 0;
    // Make may run several times in one test, so the previous buffer is released before the next
    // is allocated.
    frame_.FreeBuffer();
    ASSERT_TRUE(frame_.AllocPlanar(format, false));
    frame_.ClearPlanes();
    // Runs last, so that chroma is 0 whatever value ClearPlanes leaves there.
    ClearChroma();
  }
  void ClearChroma() {
    const uint64_t rows = ChromaPlaneRows(frame_.format);
    memset(frame_.planeU, 0, frame_.chromaStride * rows);
    memset(frame_.planeV, 0, frame_.chromaStride * rows);
  }
  uint32_t Luma(int x, int y) const {
    // The stride counts bytes at either depth, so the row is found first and cast to 16 bits
    // afterwards.
    const uint8_t* row = frame_.planeY + uint64_t(y) * frame_.stride;
    return frame_.format.bits > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
  }

  // The bounding box of the luma samples that are not 0: left, top, right, bottom (-1: none).
  std::vector<int> LumaBox() const {
    std::vector<int> box = {-1, -1, -1, -1};
    for (int y = 0; y < int(frame_.format.height); ++y) {
      for (int x = 0; x < int(frame_.format.width); ++x) {
        if (Luma(x, y) == 0) continue;
        // Rows are visited from the top, so the first hit fixes the top and the latest hit is the
        // bottom. Columns need a real minimum and maximum, because a lower row may reach further
        // left or right.
        if (box[0] < 0 || x < box[0]) box[0] = x;
        if (box[1] < 0) box[1] = y;
        box[2] = std::max(box[2], x);
        box[3] = y;
      }
    }
    return box;
  }

  CVideoFrame frame_;
};

const uint16_t kDrawWhite[3] = {200, 200, 200};
const uint16_t kDrawGrey[3] = {50, 50, 50};

TEST_F(FrameDrawingTest, TextLinesStartWhereTheLayoutSays) {
  struct LayoutCase {
    int column, line, lines;
    int x, y;
  };
  // 1920 x 1080 at 40 lines: fh 27, cw 22, margin 3; at 8 lines: fh 135, cw 112, margin 8.
  const LayoutCase cases[] = {{5, 3, 40, 113, 81}, {-1000, 0, 40, 818, 0}, {-2000, 2, 40, 1632, 54},
                              {-1000, 1, 8, 234, 135}};
  for (const LayoutCase& test : cases) {
    Make(1920, 1080, 2);
    // With a background every glyph cell is filled, so the cells' corner is the text's.
    FrameDrawTextLine(&frame_, test.column, test.line, test.lines, "Capture error", kDrawWhite, 1.0, kDrawGrey);
    const std::vector<int> box = LumaBox();
    EXPECT_EQ(box[0], test.x) << test.column << "/" << test.line;
    EXPECT_EQ(box[1], test.y) << test.column << "/" << test.line;
    EXPECT_EQ(box[3] - box[1] + 1, 1080 / test.lines);
  }
}

TEST_F(FrameDrawingTest, TextRow40MatchesTheGridAndStopsAtLine40) {
  Make(1920, 1080, 2);
  FrameDrawTextRow40(&frame_, 5, 3, "Capture error", kDrawWhite);
  // Without a background only glyph strokes are drawn, and they may start inside their cell, so
  // the left edge is a lower bound here and not an exact figure.
  EXPECT_GE(LumaBox()[0], 113);
  EXPECT_EQ(LumaBox()[3] < 81 + 27, true);
  Make(1920, 1080, 2);
  FrameDrawTextRow40(&frame_, 0, 40, "Capture error", kDrawWhite);
  EXPECT_EQ(LumaBox()[0], -1);
}

TEST_F(FrameDrawingTest, LayoutDrawsNothingOnSubsampledFramesOrWithoutText) {
  for (int sampling : {0, 1}) {
    Make(640, 360, sampling);
    FrameDrawTextLine(&frame_, -1000, 1, 8, "Capture error", kDrawWhite, 1.0, kDrawGrey);
    EXPECT_EQ(LumaBox()[0], -1) << sampling;
  }
  Make(640, 360, 2);
  FrameDrawTextLine(&frame_, -1000, 1, 8, "", kDrawWhite, 1.0, kDrawGrey);
  FrameDrawTextLine(&frame_, -1000, 1, 8, nullptr, kDrawWhite, 1.0, kDrawGrey);
  FrameDrawTextLine(&frame_, -1000, 1, 0, "x", kDrawWhite, 1.0, kDrawGrey);
  // One check serves the three calls, since anything drawn by one of them would still be on the
  // frame.
  EXPECT_EQ(LumaBox()[0], -1);
}

TEST_F(FrameDrawingTest, BoxOnA420FrameCoversEvenRowsAndHalvedChroma) {
  Make(1920, 1080, 0);
  const uint16_t colour[3] = {30, 20, 10};  // red, green, blue: Cr, Y, Cb
  FrameDrawBox(&frame_, 0, 0, 1919, 1079, colour, 1.0);
  EXPECT_EQ(Luma(0, 1078), 20);
  EXPECT_EQ(Luma(1918, 1078), 20);
  EXPECT_EQ(Luma(1919, 1078), 0);  // 1919 rounded down to even
  EXPECT_EQ(Luma(0, 1079), 0);     // and 1079
  // The last covered pixel, 1918 and 1078, has its chroma at 1918 / 2 = 959 and 1078 / 2 = 539.
  EXPECT_EQ(frame_.planeU[539 * frame_.chromaStride + 959], 10);
  EXPECT_EQ(frame_.planeV[539 * frame_.chromaStride], 30);
}

TEST_F(FrameDrawingTest, CornersInEitherOrderAndClippedBoxes) {
  Make(64, 32, 2, 12);
  const uint16_t colour[3] = {4095, 2048, 1};
  FrameDrawBox(&frame_, 20, 10, 5, 3, colour, 1.0);
  // Both corners belong to the box, whichever is given first.
  EXPECT_EQ(LumaBox(), (std::vector<int>{5, 3, 20, 10}));
  const uint16_t* luma = reinterpret_cast<const uint16_t*>(frame_.planeY);
  // The pointer steps in 16-bit samples, so the byte stride is halved.
  EXPECT_EQ(luma[3 * frame_.stride / 2 + 5], 2048);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(frame_.planeV)[3 * frame_.chromaStride / 2 + 5], 4095);
  Make(64, 32, 2, 12);
  FrameDrawBox(&frame_, -100, 30, 1000, 1000, colour, 1.0);
  EXPECT_EQ(LumaBox(), (std::vector<int>{0, 30, 63, 31}));
  // Half opacity blends with what is there.
  Make(64, 32, 2);
  FrameDrawBox(&frame_, 0, 0, 3, 3, kDrawWhite, 0.5);
  // 200 * 0.5 over a background of 0 gives 100.
  EXPECT_EQ(Luma(1, 1), 100);
}

TEST_F(FrameDrawingTest, TextIsDrawnAsItIsNeverAsAFormat) {
  Make(320, 180, 2);
  // As a printf format this string would ask for arguments that were not passed. The grey
  // background fills the first cell from column 0, which proves that the text was drawn.
  FrameDrawText(&frame_, 0, 0, 20, "%s%s%n%x", kDrawWhite, 1.0, kDrawGrey);
  EXPECT_EQ(LumaBox()[0], 0);
}

TEST_F(FrameDrawingTest, PackedFramesTakeTextAndBoxesOnlyWhereAllowed) {
  Make(64, 32, 2);
  // The first plane viewed as 16 x 32 pixels of 32 bits.
  frame_.format.width = 16;
  FrameFillRect32(&frame_, 1, 1, 2, 2, 0x01020304);
  uint32_t pixel = 0;
  // Pixel 1, 1 lies one stride down and four bytes in.
  memcpy(&pixel, frame_.planeY + frame_.stride + 4, 4);
  EXPECT_EQ(pixel, 0x01020304u);
  FrameDrawTextLine8(&frame_, 0, 0, 1, "A", 0xFFFFFFFF, nullptr);
  Make(64, 32, 2, 12);
  frame_.format.width = 16;
  FrameFillRect32(&frame_, 0, 0, 10, 10, 0xFFFFFFFF);
  // On a 12-bit frame the fill must leave the samples alone.
  EXPECT_EQ(LumaBox()[0], -1);
}

TEST_F(FrameDrawingTest, FailureScreenReadsBlueWithYellowOnlyInLineOne) {
  Make(960, 540, 2);
  frame_.format.model = 1;
  const uint16_t blue[3] = {0, 0, 224};
  const uint16_t yellow[3] = {224, 224, 0};
  FrameDrawBox(&frame_, 0, 0, 959, 539, blue, 1.0);
  FrameDrawTextLine(&frame_, -1000, 1, 8, "Capture error", yellow, 1.0, nullptr);
  TempDir dir;
  const std::string path = dir.File("screen.png");
  ASSERT_EQ(SavePngFile(path.c_str(), &frame_), 0);
  // ImageMagick's raw RGB bytes of the file.
  const ChildResult run = RunProgram("/", {"/bin/sh", "-c", "convert '" + path + "' -depth 8 rgb:-"});
  ASSERT_TRUE(run.exited && run.status == 0);
  ASSERT_EQ(run.output.size(), size_t(960 * 540 * 3));
  int yellowInside = 0, otherOutside = 0;
  for (int y = 0; y < 540; ++y) {
    for (int x = 0; x < 960; ++x) {
      const uint8_t* rgb = reinterpret_cast<const uint8_t*>(run.output.data()) + (size_t(y) * 960 + x) * 3;
      const bool lineOne = y >= 67 && y < 134;
      const bool isBlue = rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 224;
      // Outside that line every pixel must be the exact blue. Inside it just the pure yellow
      // pixels are counted, so other colours there do not fail the test.
      if (!lineOne && !isBlue) ++otherOutside;
      if (lineOne && rgb[0] == 224 && rgb[1] == 224 && rgb[2] == 0) ++yellowInside;
    }
  }
  EXPECT_EQ(otherOutside, 0);
  EXPECT_GT(yellowInside, 100);
}

}  // namespace
