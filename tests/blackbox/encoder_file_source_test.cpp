#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"

namespace {

// The chain of the README's run: a 4:2:2 clip through the file source, 8-bit 4:2:0 stream.
const std::string kClipSettings = std::string(kFileSourceSettings) + " Multiplex=\"2\" BufferSuze=\"1.0\"";

std::vector<int> DriftsOf(const std::string& log) {
  std::vector<int> drifts;
  const std::regex line("FSRC: frame count= +[0-9]+, VBUFFER_INDEX= *[0-9]+ Video Time=[0-9.]+ Audio Time=[0-9.]+ "
                        "drift=(-?[0-9]+)ms");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    drifts.push_back(std::stoi((*it)[1].str()));
  }
  return drifts;
}

TEST(EncoderFileSource, PlaysAGeneratedClipOnScheduleWithoutDrops) {
  EncoderProcess encoder(kClipSettings);
  const ChildResult clip =
      RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "320", "240", "25", "2500", "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "55"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"CAPT: Selected Driver:FSRC Device:clip.yuv", "FSRC: FramesRead 25, err = -1",
                                  "FSRC: found associated sound file clip.wav",
                                  "CAPT: CaptureUpdateResolution: Video: Input: 320x240p25 -> Capture: 320x240p25 -> "
                                  "Stream: 320x240p25 -> Process: 320x240p25",
                                  "ENCR: Encoder_Open done .... MAX_VBUFFERS=24", "FSRC: File Source Start",
                                  "CAPT: CaptureStart - SUCCESS", "FSRC: frame count=    60,",
                                  "FSRC: frame count=   120,", "MAIN: Encoder close and finalization",
                                  "FSRC: CloseDevice", "ENCR: Encoder_Exit done."}))
      << log;
  const std::vector<int> drifts = DriftsOf(log);
  EXPECT_GE(drifts.size(), 2u) << log;
  for (int drift : drifts) EXPECT_LE(std::abs(drift), 40) << log;
  EXPECT_EQ(log.find("DROP"), std::string::npos) << log;
  const std::string settings = encoder.Settings();
  EXPECT_NE(settings.find("video_type=\"3200240\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("video_rate=\"25000\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("video_source=\"0\""), std::string::npos) << settings;
}

TEST(EncoderFileSource, WithoutAClipTheCaptureOpeningFailsAndIsRetried) {
  EncoderProcess encoder(kClipSettings);
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "-1"});  // the first rebuild only
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  EXPECT_TRUE(AppearInOrder(encoder.Log(), {"FSRC: Source file \"clip.yuv\" not found", "CAPI: Total 1 devices found",
                                            "MAIN: Opening of capture device fail",
                                            "RESTART-EVENT: Reason=\"Opening of capture device fail\""}))
      << encoder.Log();
}

// The file source plays the clip at the stored size. A stored size the encoder cannot code (as an
// earlier version stored one from a forged link post) gives way to the default size: the chain
// is built at 1920 x 1080, that size is stored in its place, and a start on the settings the run
// left is as usual.
TEST(EncoderFileSource, AStoredSizeTheEncoderCannotCodeGivesWayToTheDefault) {
  EncoderProcess encoder(
      "FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"20720\" video_rate=\"25000\" file422=\"1\" "
      "video_bits=\"8\"");
  // Two frames: each is scaled to 1920 x 1080 when the file source opens.
  const ChildResult clip =
      RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "320", "240", "2", "2500", "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "1"});  // the first chain build and one pass
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"FSRC: Stored size 2x720 cannot be coded (narrower than 16 pixels), 1920x1080 taken",
                                  "FSRC: CaptureFmt specified 1920x1080p25", "ENCR: Encoder_Open done",
                                  "CAPT: CaptureStart - SUCCESS"}))
      << log;
  EXPECT_EQ(log.find("Encoder_Open failed"), std::string::npos) << log;
  EXPECT_NE(encoder.Settings().find("video_type=\"19201080\""), std::string::npos) << encoder.Settings();
  int status = -1;
  std::string again;
  ASSERT_TRUE(RunOnItsSettingsAgain(encoder, {"-ttl", "1"}, 60, &status, &again)) << again;
  EXPECT_EQ(status, 0) << again;
  EXPECT_TRUE(AppearInOrder(again, {"FSRC: CaptureFmt specified 1920x1080p25", "ENCR: Encoder_Open done"})) << again;
}

// A resolution mode that halves a 16-column clip leaves the encoder a picture narrower than it
// codes: the encoder does not open, and tries again as for a device that does not open instead of
// ending; nothing is stored for the format that did not open.
TEST(EncoderFileSource, AProcessPictureTheEncoderCannotCodeIsRetriedNotFatal) {
  EncoderProcess encoder(
      "FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"160240\" video_rate=\"25000\" file422=\"1\" "
      "video_bits=\"8\" resolution=\"0\"");
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "1"});  // the first chain build and one retry
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"ENCR: Encoder_Open: VideoEncoder cannot code 0x240 at 25.000 fps",
                                  "MAIN: Encoder_Open failed (801)", "MAIN: Opening of video encoder fail",
                                  "RESTART-EVENT: Reason=\"Opening of video encoder fail\", Code=1",
                                  "MAIN: Encoder_Open failed (801)"}))
      << log;
  EXPECT_EQ(log.find("CaptureStart - SUCCESS"), std::string::npos) << log;
  EXPECT_NE(encoder.Settings().find("video_type=\"160240\""), std::string::npos) << encoder.Settings();
}

}  // namespace
