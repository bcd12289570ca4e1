// The file source's frames from numbered picture files: img0001 ... up to the first missing one,
// in order, converted from RGB into the encoder's YCbCr format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/filesource/FileSourceFrames.h"
#include "common/ChildProcess.h"
#include "common/TempDir.h"

namespace {

struct PictureSeriesCase {
  const char* name;
  const char* extension;
  const char* options;  // ImageMagick's output options
};

class FileSourcePictureSeries : public testing::TestWithParam<PictureSeriesCase> {};

TEST_P(FileSourcePictureSeries, PlaysEveryNumberedPictureInOrder) {
  const PictureSeriesCase& test = GetParam();
  TempDir dir;
  // Three greys of rising level, so that the frames' luma tells their order.
  const int levels[] = {40, 120, 200};
  for (int i = 0; i < 3; ++i) {
    const std::string level = std::to_string(levels[i]);
    const std::string name = dir.File("img000" + std::to_string(i + 1) + test.extension);
    const ChildResult made = RunProgram(
        "/", {"/bin/sh", "-c",
              "convert -size 64x48 'xc:rgb(" + level + "," + level + "," + level + ")' " + test.options + " '" + name +
                  "' 2>&1"});
    ASSERT_TRUE(made.exited && made.status == 0) << made.output;
  }
  VideoFrameFormat output;
  output.width = 64;
  output.height = 48;
  output.sampling = 0;
  output.bits = 8;
  output.rate = 25000;
  output.colorimetry = 1;
  output.range = 1;
  FileSourceFrames frames;
  ASSERT_EQ(frames.Load(dir.File(std::string("img0001") + test.extension).c_str(), output), 0);
  ASSERT_EQ(frames.Count(), 3);
  EXPECT_EQ(frames.FileFormat().model, 1);
  int previous = -1;
  for (int i = 0; i < 3; ++i) {
    const CapFrame* frame = frames.At(i);
    EXPECT_EQ(frame->format.model, 0);
    EXPECT_EQ(frame->format.sampling, 0);
    const int luma = frame->planeY[20 * frame->stride + 30];
    // Narrow-range BT.709 luma of a grey: 16 + level x 219 / 255.
    EXPECT_NEAR(luma, 16 + levels[i] * 219 / 255, 2) << i;
    EXPECT_GT(luma, previous);
    previous = luma;
    EXPECT_NEAR(frame->planeU[10 * frame->chromaStride + 15], 128, 2);
  }
}

const PictureSeriesCase kPictureSeriesCases[] = {
    {"png", ".png", "-depth 8"},
    {"tiff8", ".tif", "-depth 8 -type TrueColor"},
    {"tiff16", ".tif", "-depth 16 -type TrueColor"},
    {"bmp", ".bmp", "-type TrueColor"},
};

INSTANTIATE_TEST_SUITE_P(Files, FileSourcePictureSeries, testing::ValuesIn(kPictureSeriesCases),
                         [](const testing::TestParamInfo<PictureSeriesCase>& info) { return std::string(info.param.name); });

}  // namespace
