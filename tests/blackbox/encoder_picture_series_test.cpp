// Numbered picture files through the file source: the generated clip turned to RGB (BT.709) and
// written by ImageMagick as a series, coded by the encoder and decoded by the receiver beside it,
// every frame whole and the clip's numbers in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"
#include "frames/FrameConversion.h"
#include "frames/VideoFrame.h"
#include "frames/YuvFile.h"

namespace {

constexpr int kSeriesClipFrames = 10;

struct SeriesCase {
  const char* name;
  const char* extension;
  const char* options;  // ImageMagick's output options
};

// Frame `index` of the clip as full-range RGB in a binary PPM.
bool WriteRgbPpm(const std::string& clip, int index, const std::string& path) {
  CVideoFrame yuv;
  CVideoFrame rgb;
  bool written = false;
  if (LoadYuvFile(clip.c_str(), &yuv, index) == 0) {
    VideoFrameFormat format = yuv.format;
    format.sampling = 2;
    format.model = 1;
    format.range = 0;
    if (rgb.AllocPlanar(format, false) && ConvertFrame(&yuv, &rgb) != nullptr) {
      FILE* file = fopen(path.c_str(), "wb");
      if (file) {
        fprintf(file, "P6\n%u %u\n255\n", format.width, format.height);
        for (uint32_t y = 0; y < format.height; ++y) {
          for (uint32_t x = 0; x < format.width; ++x) {
            const uint8_t pixel[3] = {rgb.planeV[y * rgb.chromaStride + x], rgb.planeY[y * rgb.stride + x],
                                      rgb.planeU[y * rgb.chromaStride + x]};
            fwrite(pixel, 1, 3, file);
          }
        }
        written = fclose(file) == 0;
      }
    }
  }
  yuv.FreeBuffer();
  rgb.FreeBuffer();
  return written;
}

class EncoderPictureSeries : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(EncoderPictureSeries, PlaysEveryPictureInOrder) {
  const SeriesCase& c = GetParam();
  EncoderProcess encoder(std::string("FileSource=\"img0001") + c.extension +
                         "\" CaptureDriver=\"FSRC\" video_type=\"3200240\" video_rate=\"25000\" file422=\"1\" "
                         "video_bits=\"8\" Multiplex=\"2\" BufferSuze=\"1.0\"");
  const ChildResult clip =
      RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "320", "240", std::to_string(kSeriesClipFrames),
                                        "2500", "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  for (int i = 0; i < kSeriesClipFrames; ++i) {
    const std::string ppm = encoder.Dir().File("frame.ppm");
    ASSERT_TRUE(WriteRgbPpm(encoder.Dir().File("clip.yuv"), i, ppm));
    char name[32];
    snprintf(name, sizeof(name), "img%04d%s", i + 1, c.extension);
    const ChildResult made = RunProgram(
        encoder.Dir().Path(), {"/bin/sh", "-c", "convert frame.ppm " + std::string(c.options) + " " + name + " 2>&1"});
    ASSERT_TRUE(made.exited && made.status == 0) << made.output;
  }
  encoder.SetCompanion({ReceiverProgram(), "--clip", "320", "240", "1", "--frames", encoder.Dir().File("frames.txt")},
                       "received.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "40"});
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  EXPECT_NE(encoder.Log().find("FSRC: FramesRead 10, err = -2"), std::string::npos) << encoder.Log();
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  EXPECT_GE(totals.frames, 25u) << received << encoder.Log();
  EXPECT_EQ(totals.decoded, totals.frames) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  EXPECT_GE(totals.psnrMinimum, 30.0) << received;
  const std::vector<ReceivedFrameLine> lines = ReadReceivedFrames(encoder.Dir().File("frames.txt"));
  ASSERT_EQ(lines.size(), size_t(totals.frames));
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].clipFrame, (lines[i - 1].clipFrame + 1) % kSeriesClipFrames) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, EncoderPictureSeries,
                         ::testing::Values(SeriesCase{"png", ".png", "-depth 8"},
                                           SeriesCase{"tiff8", ".tif", "-depth 8 -type TrueColor"},
                                           SeriesCase{"tiff16", ".tif", "-depth 16 -type TrueColor"},
                                           SeriesCase{"bmp", ".bmp", "-type TrueColor"}),
                         [](const ::testing::TestParamInfo<SeriesCase>& info) { return std::string(info.param.name); });

}  // namespace
