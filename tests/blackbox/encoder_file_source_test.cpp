#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ChildProcess.h"
#include "common/ControlClient.h"
#include "common/Eventually.h"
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

// A 16-column clip: one resolution step down halves its rows, a second would halve its columns
// to none. Encoder_Open fails for it with resolution mode 0 (half the columns).
const std::string kNarrowClipSettings =
    "FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"160240\" video_rate=\"25000\" file422=\"1\" "
    "video_bits=\"8\" Multiplex=\"2\" BufferSuze=\"1.0\"";
// The file source's line every 60 frames it plays.
constexpr const char* kPlayedLine = "FSRC: frame count=";

// Waits until the text occurs in the encoder's log at least count times (up to two minutes).
bool LogReaches(const EncoderProcess& encoder, const std::string& text, int count) {
  return encoder.WaitUntil([&] { return Occurrences(encoder.Log(), text) >= count; }, std::chrono::seconds(120),
                           std::chrono::milliseconds(50));
}

// Waits until the file source has played two more report intervals of frames, so that a console
// line written before (read within a second) has reached a picture; then until the next
// statistics report, which then shows the state after it.
bool PlayedOnToTheNextReport(const EncoderProcess& encoder) {
  const int played = Occurrences(encoder.Log(), kPlayedLine);
  if (!LogReaches(encoder, kPlayedLine, played + 2)) return false;
  return LogReaches(encoder, "STRM: ", Occurrences(encoder.Log(), "STRM: ") + 1);
}

// The statistics reports' "STRM:" lines, in log order.
std::vector<std::string> StreamReportLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("STRM: ");
    if (at != std::string::npos && line.find("PSNR", at) == std::string::npos) lines.push_back(line.substr(at + 6));
  }
  return lines;
}

// Two steps down and one up on the console of a 16-column clip's run. The second step down would
// leave no column: the encoder refuses it and goes on coding the format in use, so the stream has
// no gap, no report shows an encoder without slices, and after the step up the receiver decodes
// the size the report names.
TEST(EncoderFileSource, AResolutionStepTheEncoderCannotTakeKeepsThePicturesComing) {
  EncoderProcess encoder(kNarrowClipSettings);
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  encoder.EnableConsole();
  const std::string framesFile = encoder.Dir().File("frames.txt");
  encoder.SetCompanion({ReceiverProgram(), "--clip", "320", "240", "1", "--frames", framesFile}, "received.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "0"});
  ASSERT_TRUE(LogReaches(encoder, kCaptureStartedLine, 1)) << encoder.Log();
  ASSERT_TRUE(encoder.Console("d\n"));
  ASSERT_TRUE(LogReaches(encoder, "VENC: SwitchFmt: switched to 16x", 1)) << encoder.Log();
  ASSERT_TRUE(encoder.Console("d\n"));
  ASSERT_TRUE(PlayedOnToTheNextReport(encoder)) << encoder.Log();
  ASSERT_TRUE(encoder.Console("u\n"));
  ASSERT_TRUE(PlayedOnToTheNextReport(encoder)) << encoder.Log();
  // Frames after that report, to the receiver; the stream time the file source has reached by
  // then, before the end, which comes a little later.
  ASSERT_TRUE(LogReaches(encoder, kPlayedLine, Occurrences(encoder.Log(), kPlayedLine) + 1)) << encoder.Log();
  const double playedSeconds = NumberAfterLast(encoder.Log(), "Video Time=");
  ASSERT_TRUE(encoder.Console("q\n"));
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"VENC: SwitchFmt: switched to 16x",
                                  "ENCR: Encoder_SwitchFormat: resolution step to 0x120p25 4:2:0 refused (narrower "
                                  "than 16 pixels), 16x120p25 4:2:0 coded as before",
                                  "VENC: SwitchFmt: switched to 16x240p25"}))
      << log;

  // The stream goes on from its first frame to the end of the run: no gap between two frames of
  // more than a second, and no frame missing at the end: the last reaches the stream time the
  // file source had played before the end, less two seconds (the stamps count from the first
  // frame coded, which the file source played a little after its own start).
  const std::vector<ReceivedFrameLine> frames = ReadReceivedFrames(framesFile);
  ASSERT_GE(frames.size(), 2u) << received;
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_LE(frames[i].stamp - frames[i - 1].stamp, 1000u) << "after the frame of stamp " << frames[i - 1].stamp;
  }
  ASSERT_FALSE(std::isnan(playedSeconds)) << log;
  EXPECT_GE(frames.back().stamp + 2000.0, playedSeconds * 1000.0) << received;

  // Every report names slices; the last, after the step up, names the size the receiver decodes.
  const std::vector<std::string> reports = StreamReportLines(log);
  ASSERT_GE(reports.size(), 2u) << log;
  for (const std::string& report : reports) EXPECT_EQ(report.find("/0sl"), std::string::npos) << report;
  unsigned width = 0;
  unsigned height = 0;
  ASSERT_EQ(sscanf(reports.back().c_str(), "%ux%u", &width, &height), 2) << reports.back();
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(height, 240u);
  EXPECT_EQ(frames.back().width, width) << received;
  EXPECT_EQ(frames.back().height, height) << received;
}

// The retry of an encoder that does not open for the picture the file source announces (16
// columns, halved to none by resolution mode 0) opens the file source anew, so that a size set
// over the control socket meanwhile is what the next retry opens: pictures come without a
// restart of the program.
TEST(EncoderFileSource, ASizeSetWhileTheOpeningIsRetriedIsTakenByTheNextRetry) {
  const int port = FreeTcpPort();
  EncoderProcess encoder(kNarrowClipSettings + " resolution=\"0\" PHPENCODER=\"" + std::to_string(port) + "\"");
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  encoder.ShareTestNetwork();
  encoder.SetCompanion({ReceiverProgram(), "--clip", "320", "240", "1"}, "received.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "0"});
  ASSERT_TRUE(encoder.WaitForOutput("socket prepared on port " + std::to_string(port))) << encoder.Output();
  constexpr const char* kOpenFailed = "MAIN: Encoder_Open failed (801)";
  ASSERT_TRUE(LogReaches(encoder, kOpenFailed, 2)) << encoder.Log();
  ASSERT_EQ(ControlResult(port, "set::video-standard-hdtv::12800720"), "DONE");
  const int failedBefore = Occurrences(encoder.Log(), kOpenFailed);
  // The chain comes up, or three more attempts fail.
  std::string log;
  encoder.WaitUntil(
      [&] {
        log = encoder.Log();
        return Occurrences(log, kCaptureStartedLine) >= 1 || Occurrences(log, kOpenFailed) >= failedBefore + 3;
      },
      std::chrono::seconds(120), std::chrono::milliseconds(50));
  // At most the attempt under way when the size came fails: the next one opens.
  EXPECT_LE(Occurrences(log, kOpenFailed), failedBefore + 1) << log;
  ASSERT_GE(Occurrences(log, kCaptureStartedLine), 1) << log;
  ASSERT_TRUE(LogReaches(encoder, kPlayedLine, 2)) << encoder.Log();
  encoder.Signal(SIGINT);
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"CAPT: Device clip.yuv opened again for the retry",
                                  "FSRC: CaptureFmt specified 1280x720p25",
                                  "Stream: 720p25 -> Process: 640x720p25",
                                  "ENCR: Encoder_Open done", kCaptureStartedLine}))
      << log;
  std::smatch decoded;
  ASSERT_TRUE(std::regex_search(received, decoded, std::regex("RECEIVED frames=[0-9]+ decoded=([0-9]+)"))) << received;
  EXPECT_GT(std::stoi(decoded[1].str()), 0) << received;
  EXPECT_NE(encoder.Settings().find("video_type=\"12800720\""), std::string::npos) << encoder.Settings();
}

}  // namespace
