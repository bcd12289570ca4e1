/*
 * Drives a real encoder process on a generated clip and checks the still pictures it publishes.
 * One run stores previews by console command and fetches them over the control socket while the
 * encoder lives, then ends it and judges the files with outside image tools and a redrawn clip
 * frame. The other asks for a TIFF grab of a YCbCr stream and counts the refusal's log lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "TestClipPattern.h"
#include "common/ChildProcess.h"
#include "common/ControlClient.h"
#include "common/Eventually.h"
#include "common/PictureReaders.h"
#include "common/ProgramPaths.h"
#include "common/TempDir.h"

namespace {

// A 1280 x 720 4:2:2 clip through the file source.
const std::string kPreviewClipSettings =
    "FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"12800720\" video_rate=\"25000\" file422=\"1\" "
    "video_bits=\"8\" Multiplex=\"2\"";

TEST(EncoderPreview, TheConsoleStoresTheClipAsJpegAndBmpAndTheControlSocketSendsThem) {
  const int port = FreeTcpPort();
  EncoderProcess encoder(kPreviewClipSettings + " PHPENCODER=\"" + std::to_string(port) + "\"");
  encoder.ShareTestNetwork();
  encoder.EnableConsole();
  const ChildResult clip =
      RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "1280", "720", "25", "2500", "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "0"});
  const std::string jpeg = encoder.Dir().File("shot.jpg");
  const std::string bmp = encoder.Dir().File("shot.bmp");
  // Both stores must succeed in the same round: a failed BMP makes the next round store the JPEG
  // again too. The result is only kept here, so that the encoder is still told to quit before the
  // test fails on it.
  const bool stored = encoder.WaitUntil(
      [&] { return encoder.ConsoleStore("ij shot", "shot.jpg") && encoder.ConsoleStore("ib shot", "shot.bmp"); },
      std::chrono::seconds(60), std::chrono::milliseconds(100));
  // The control socket's downloads send the published pictures whole, as files.
  const ControlReply smallBmp = AskControl(port, "getbmp");
  const ControlReply fullJpeg = AskControl(port, "getfhd");
  encoder.Console("q\n");
  ASSERT_TRUE(encoder.WaitForExit());
  ASSERT_TRUE(stored) << encoder.Log();
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  EXPECT_NE(encoder.Log().find("CAPT: Store file shot.jpg"), std::string::npos) << encoder.Log();

  const ChildResult identified =
      RunProgram("/", {"/bin/sh", "-c", "identify -format '%m %wx%h\\n' '" + jpeg + "' '" + bmp + "'"});
  // The BMP is a reduced picture: 720 / 3 = 240 rows, and 424 columns, just under 1280 / 3.
  EXPECT_EQ(identified.output, "JPEG 1280x720\nBMP3 424x240\n");

  int width = 0;
  int height = 0;
  const std::vector<uint8_t> luma = DjpegLuma(jpeg, &width, &height);
  // The size must hold before the samples are read through a bare pointer as 1280 x 720.
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 720);
  // Which frame was stored depends on timing, so its number is read from the picture and that
  // frame is redrawn as the reference.
  const uint32_t number = ReadClipFrameNumber(luma.data(), 1280, 720, 8);
  ASSERT_LT(number, 25u);
  ClipShape shape;
  shape.width = 1280;
  shape.height = 720;
  shape.frames = 25;
  std::vector<uint8_t> model(1280 * 720);
  // 4:2:2 chroma has half the columns and all the rows. Only the luma is compared.
  std::vector<uint8_t> cb(640 * 720);
  std::vector<uint8_t> cr(640 * 720);
  DrawClipFrame(shape, number, model.data(), cb.data(), cr.data());
  EXPECT_GE(PlanePsnr(luma, model), 30.0) << "frame " << number;

  const std::string sentBmp = encoder.Dir().File("sent.bmp");
  const std::string sentJpeg = encoder.Dir().File("sent.jpg");
  ASSERT_TRUE(WriteWholeFile(sentBmp, smallBmp.answer));
  ASSERT_TRUE(WriteWholeFile(sentJpeg, fullJpeg.answer));
  const ChildResult sent =
      RunProgram("/", {"/bin/sh", "-c", "identify -format '%m %wx%h\\n' '" + sentBmp + "' '" + sentJpeg + "'"});
  EXPECT_EQ(sent.output, "BMP3 424x240\nJPEG 1280x720\n");

  int bmpWidth = 0;
  int bmpHeight = 0;
  // One sample per pixel: 424 * 240 = 101760.
  EXPECT_EQ(MagickDump(bmp, 8, &bmpWidth, &bmpHeight).size(), 424u * 240u);
}

// The grab slot takes RGB 4:4:4 only: with the usual YCbCr stream it is refused once, with one
// log line each, not again at every frame.
TEST(EncoderPreview, AGrabOfTheUsualYCbCrStreamIsRefusedOnce) {
  EncoderProcess encoder(kFileSourceSettings);
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "40", "-grab", encoder.Dir().File("g_")});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  // Without a started capture, a single refusal would say nothing about the frames that follow.
  ASSERT_NE(log.find(kCaptureStartedLine), std::string::npos) << log;
  EXPECT_EQ(Occurrences(log, "PRVW: Config TIFF error"), 1) << log;
  EXPECT_EQ(Occurrences(log, "PRVW: TIFF Grab takes RGB 4:4:4"), 1);
  EXPECT_EQ(Occurrences(log, "PRVW: TIFF Grab path: "), 1);
  EXPECT_EQ(ReadWholeFile(encoder.Dir().File("g_000.tif")), "");
}

}  // namespace
