// Numbered picture files through the file source: the generated clip turned to full-range RGB by
// ffmpeg (BT.709, narrow range in) as a user makes a series, written by ImageMagick in each file
// type, coded by the encoder and decoded by the receiver beside it, every frame whole, the clip's
// numbers in order but for frames the encoder logged as left out, and the luma as close to the
// clip as the codec leaves it. The stream codes the RGB pictures as YCbCr by BT.709 at full range
// ("file422" 1: the receiver's --full-range), as R'G'B' planes ("file422" 0 into a 4:2:0 stream:
// --rgb --full-range), or as YCbCr by BT.601 at full range (a 4:4:4 stream: --bt601
// --full-range).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ClipOrder.h"
#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

constexpr int kSeriesClipFrames = 10;

struct SeriesCase {
  const char* name;
  const char* extension;
  const char* options;   // ImageMagick's output options
  const char* settings;  // how the file source reads the pictures and the stream codes them
  const char* receiver;  // what the receiver measures the pictures against
};

class EncoderPictureSeries : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(EncoderPictureSeries, PlaysEveryPictureInOrder) {
  const SeriesCase& c = GetParam();
  EncoderProcess encoder(std::string("FileSource=\"img0001") + c.extension +
                         "\" CaptureDriver=\"FSRC\" video_type=\"3200240\" video_rate=\"25000\" video_bits=\"8\" "
                         "Multiplex=\"2\" BufferSuze=\"1.0\" " + kLogDropsSetting + " " + c.settings);
  const ChildResult clip =
      RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "320", "240", std::to_string(kSeriesClipFrames),
                                        "2500", "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  const ChildResult rgb = RunProgram(
      encoder.Dir().Path(),
      {"/bin/sh", "-c",
       "ffmpeg -v error -f rawvideo -pix_fmt yuv422p -s 320x240 -skip_initial_bytes 16 -i clip.yuv "
       "-vf scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24 frame%04d.ppm 2>&1"});
  ASSERT_TRUE(rgb.exited && rgb.status == 0) << rgb.output;
  for (int i = 1; i <= kSeriesClipFrames; ++i) {
    char number[12];
    snprintf(number, sizeof(number), "%04d", i);
    const std::string command = "convert frame" + std::string(number) + ".ppm " + c.options + " img" + number +
                                c.extension + " 2>&1";
    const ChildResult made = RunProgram(encoder.Dir().Path(), {"/bin/sh", "-c", command});
    ASSERT_TRUE(made.exited && made.status == 0) << made.output;
  }
  std::vector<std::string> receiver = {ReceiverProgram(), "--clip", "320", "240", "1", "--full-range", "--frames",
                                       encoder.Dir().File("frames.txt")};
  if (*c.receiver) receiver.push_back(c.receiver);
  encoder.SetCompanion(receiver, "received.txt");
  // A second of stream, the run ended once it is decoded (a loaded machine only lengthens the wait).
  START_ENCODER_OR_SKIP(encoder, {"-ttl", kHangGuardPasses});
  EndOnceReceived(encoder, encoder.Dir().File("frames.txt"), 25, kHangGuardWait);
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  EXPECT_NE(encoder.Log().find("FSRC: FramesRead 10, err = -2"), std::string::npos) << encoder.Log();
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  EXPECT_GE(totals.frames, 25u) << received << encoder.Log();
  EXPECT_EQ(totals.decoded, totals.frames) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  // The series' own 8-bit RGB rounding bounds it near 48 dB; a wrong range, matrix or reference
  // measures 27 to 40 dB.
  EXPECT_GE(totals.psnrMinimum, 42.0) << received;
  const std::vector<ReceivedFrameLine> lines = ReadReceivedFrames(encoder.Dir().File("frames.txt"));
  ASSERT_EQ(lines.size(), size_t(totals.frames));
  // In order but for the frames an encoder that fell behind logged as left out.
  const ClipOrder order = ReadClipOrder(lines, 40, kSeriesClipFrames);
  const std::string log = encoder.Log();
  EXPECT_EQ(order.faults, std::vector<std::string>{}) << log;
  EXPECT_LE(order.leftOut, FramesLeftOut(log)) << log;
}

constexpr const char* kYccStream = "file422=\"1\"";
constexpr const char* kRgbStream = "file422=\"0\"";
constexpr const char* kRgbInto444Stream = "file422=\"0\" ColorSpace=\"2\"";

INSTANTIATE_TEST_SUITE_P(Files, EncoderPictureSeries,
                         ::testing::Values(SeriesCase{"png", ".png", "-depth 8", kYccStream, ""},
                                           SeriesCase{"tiff8", ".tif", "-depth 8 -type TrueColor", kYccStream, ""},
                                           SeriesCase{"tiff16", ".tif", "-depth 16 -type TrueColor", kYccStream, ""},
                                           SeriesCase{"bmp", ".bmp", "-type TrueColor", kYccStream, ""},
                                           SeriesCase{"png_rgb_stream", ".png", "-depth 8", kRgbStream, "--rgb"},
                                           SeriesCase{"png_bt601_stream", ".png", "-depth 8", kRgbInto444Stream,
                                                      "--bt601"}),
                         [](const ::testing::TestParamInfo<SeriesCase>& info) { return std::string(info.param.name); });

}  // namespace
