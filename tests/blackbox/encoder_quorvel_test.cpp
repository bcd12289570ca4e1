#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "QuorvelClipRun.h"
#include "ReceiverOutput.h"
#include "common/ControlClient.h"
#include "common/Eventually.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

const char* const kQuorvelVgaSettings =
    "CaptureDriver=\"QUOR\" QuorvelVideoBlocks=\"4\" video_type=\"6400480\" video_rate=\"25000\"";

// The encoder on the Quorvel link with the writer tool in another process beside it (both in the
// encoder's private /dev/shm): the writer is accepted, its format reaches the chain through a
// rebuild, capture starts and the writer's pictures are taken.
TEST(EncoderQuorvel, AWriterProcessIsAcceptedAndCaptured) {
  EncoderProcess encoder(kQuorvelVgaSettings);
  // The writer's 4 s of pictures end, and it disconnects, well before the encoder's 12 s do, also
  // when a loaded machine starts capture late; the run ends a second after the encoder heard it go.
  encoder.SetCompanion({QuorwriterProgram(), "--size", "640", "480", "--fps", "25", "--frames", "100", "--wait", "30"},
                       "writer.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "120"});
  EndOnceTheWriterIsDone(encoder, 120, "writer.txt", "QUOR: Plugin Disconnection request");
  ASSERT_TRUE(EndsCleanly(encoder, 120));
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"CAPI: Capture driver FSRC probe", "CAPI: Capture driver QUOR probe",
                                  "CAPI: Capture driver QUOR probed, found 1 devices", "QUOR: MAPPED OK",
                                  "QUOR: New Connection accepted AVID#", "QUOR: New Fmt 640x480p25",
                                  "CAPT: CaptureStart - SUCCESS", "QUOR: Plugin Disconnection request",
                                  "QUOR: CloseDevice", "QUOR: Unlink Shared memory"}))
      << log;
  const std::string writer = ReadWholeFile(encoder.Dir().File("writer.txt"));
  EXPECT_NE(writer.find("ACCEPTED"), std::string::npos) << writer;
  EXPECT_NE(writer.find("POSTED 50"), std::string::npos) << writer;
}

// The writer tool posts the clip in 'UYVY' with its sound beside the encoder and the receiver
// decodes every picture posted. On a loaded machine the writer falls behind: empty frames stand
// in for its late periods, its late pictures follow them. What arrives comes in order (stamps
// rising, clip numbers never going back) and decodes whole, and the clip's click lines up with
// its flash.
TEST(EncoderQuorvel, TheWritersClipArrivesInOrderAndDecodesWhole) {
  QuorvelClipRun run;
  run.writer = QuorwriterProgram();
  run.avCheck = true;
  RunQuorvelClipAndCheck(run);
}

// The encoder first: its capture start is refused while no writer is connected, and once the
// writer comes it is accepted, capture starts and its clip arrives whole.
TEST(EncoderQuorvel, AnEncoderStartedBeforeTheWriterCapturesItOnceItComes) {
  QuorvelClipRun run;
  run.writer = QuorwriterProgram();
  run.frames = 75;
  run.writerAfter = "QUOR: Start rejected due no Plugin connected";
  RunQuorvelClipAndCheck(run);
}

// A writer killed in the middle of a post falls silent; a second writer asking meanwhile waits
// until the first has been silent for 2 s, is then accepted in its place and captured.
TEST(EncoderQuorvel, ASecondWriterTakesOverAfterTheFirstFallsSilent) {
  EncoderProcess encoder(kQuorvelVgaSettings);
  const std::string writer = std::string("'") + QuorwriterProgram() + "' --size 640 480 --wait 30";
  // Six seconds of pictures before the first falls silent: capture starts within them also on a
  // loaded machine (with two seconds it once started only after the silence).
  const std::string first = writer + " --frames 150 --hostile half-post";
  const std::string second = writer + " --frames 25 --id 0x2469";
  // The second asks once the first is accepted.
  encoder.SetCompanion({"/bin/sh", "-c",
                        first + " > first.txt 2>&1 & " + ShellWaitForLogText(encoder, "QUOR: New Connection accepted") +
                            second + " > second.txt 2>&1; wait"},
                       "writers.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "120"});
  EndOnceTheWriterIsDone(encoder, 120, "second.txt");
  ASSERT_TRUE(EndsCleanly(encoder, 120));
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"QUOR: New Connection accepted AVID#", "CAPT: CaptureStart - SUCCESS",
                                  "QUOR: Timeout of connection", "drop connection due new pending request",
                                  "QUOR: New Connection accepted AVID#00002469"}))
      << log;
  const std::string posted = ReadWholeFile(encoder.Dir().File("second.txt"));
  EXPECT_TRUE(AppearInOrder(posted, {"ACCEPTED", "POSTED 24", "DONE"})) << posted;
  EXPECT_EQ(ReadWholeFile(encoder.Dir().File("first.txt")).find("DONE"), std::string::npos);
}

// The writer changes its picture size while the encoder captures it: the device reports the
// change (events 3 and 5), the chain is rebuilt for the new size and capture starts again, and
// every post of the writer is taken.
TEST(EncoderQuorvel, AWritersSizeChangeRebuildsTheChainAndCaptureStartsAgain) {
  EncoderProcess encoder(kQuorvelVgaSettings);
  // Four seconds at 640 x 480 (capture starts within them also on a loaded machine), then four
  // at 1280 x 720. The run ends a second after the writer is done; the encoder's own end lies far
  // beyond, since a loaded machine posts the larger pictures at a fraction of their rate.
  encoder.SetCompanion({QuorwriterProgram(), "--size", "640", "480", "--resize", "100", "1280", "720", "--fps", "25",
                        "--frames", "200", "--wait", "30"},
                       "writer.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "450"});
  EndOnceTheWriterIsDone(encoder, 450, "writer.txt", "QUOR: Plugin Disconnection request");
  ASSERT_TRUE(EndsCleanly(encoder, 120));
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"QUOR: New Fmt 640x480p25", "CAPT: CaptureStart - SUCCESS", "QUOR: New Fmt 1280x720p25",
                                  "CAPT: EVENT: Capture Format Changed", "CAPT: EVENT: Capture OnStop",
                                  "IntRestartVideoEncoder", "QUOR: StartCapture 1280x720p25",
                                  "CAPT: CaptureStart - SUCCESS", "QUOR: Plugin Disconnection request"}))
      << log;
  const std::string writer = ReadWholeFile(encoder.Dir().File("writer.txt"));
  EXPECT_TRUE(AppearInOrder(writer, {"ACCEPTED", "POSTED 99", "POSTED 100", "POSTED 199", "DONE"})) << writer;
}

// A writer posts pictures the encoder cannot code between pictures it can: 2 x 720 (the size of a
// forged post once stopped the encoder, and the stored size every later start), and sizes just
// past each limit of the coded picture, among sizes at the limits. Each refused size is named in a
// refusal line; the format in use goes on without a rebuild (the 640 x 480 pictures after the
// 2 x 720 ones are captured as before); the sizes at the limits are opened; the settings keep the
// last format opened, and the encoder started again on them starts as usual.
TEST(EncoderQuorvel, PicturesTheEncoderCannotCodeAreRefusedAndTheFormatInUseGoesOn) {
  // A sync report every second tells whether pictures are taken while capturing.
  EncoderProcess encoder(std::string(kQuorvelVgaSettings) + " QuorLog=\"1\"");
  struct Step {
    int frames;
    int width, height;
    bool codes;
  };
  // Four seconds at 640 x 480 let capture start also on a loaded machine; each size the encoder
  // codes holds three seconds for its rebuild; the last one lasts until the encoder opened for it
  // (a loaded machine took 8 s to open the 8 slices of 16 x 4608 once).
  const Step steps[] = {
      {100, 640, 480, true},  {10, 2, 720, false},   {40, 640, 480, true},   {75, 16, 2, true},
      {10, 8, 2, false},      {10, 16, 1, false},    {75, 4096, 2, true},    {10, 4112, 2, false},
      {75, 16, 4608, true},   {10, 16, 4610, false}, {10, 1000, 480, false}, {10, 1366, 768, false},
      {1500, 640, 480, true},
  };
  std::vector<std::string> words = {QuorwriterProgram(), "--size", "640", "480", "--fps", "25", "--wait", "30"};
  int frames = 0;
  for (const Step& step : steps) {
    if (frames > 0) {
      words.insert(words.end(), {"--resize", std::to_string(frames), std::to_string(step.width),
                                 std::to_string(step.height)});
    }
    frames += step.frames;
  }
  words.insert(words.end(), {"--frames", std::to_string(frames)});
  encoder.SetCompanion(words, "writer.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "900"});
  // The run ends once capture started in the writer's last format.
  encoder.EndOnce(
      [&] {
        const std::string log = encoder.Log();
        const size_t tallest = log.rfind("VENC: Open : requested 16x4608");
        const size_t last = log.rfind("VENC: Open : requested 640x480");
        return tallest != std::string::npos && last != std::string::npos && last > tallest &&
               log.find(kCaptureStartedLine, last) != std::string::npos;
      },
      std::chrono::seconds(90), std::chrono::seconds(1));
  ASSERT_TRUE(EndsCleanly(encoder, 120)) << encoder.Log();
  const std::string log = encoder.Log();
  EXPECT_EQ(log.find("Encoder_Open failed"), std::string::npos) << log;
  for (const Step& step : steps) {
    const std::string size = std::to_string(step.width) + "x" + std::to_string(step.height);
    if (step.codes) {
      EXPECT_TRUE(AppearInOrder(log, {"QUOR: New Fmt " + size + "p25", "VENC: Open : requested " + size}))
          << size << "\n" << log;
    } else {
      EXPECT_NE(log.find("QUOR: Post dropped (picture the encoder cannot code: " + size + ","), std::string::npos)
          << size << "\n" << log;
      EXPECT_EQ(log.find("QUOR: New Fmt " + size + "p25"), std::string::npos) << size << "\n" << log;
    }
  }
  // Between the 2 x 720 posts and the next size the encoder codes, the chain is not rebuilt and
  // the 640 x 480 pictures are taken while capturing.
  const size_t refused = log.find("cannot code: 2x720,");
  const size_t next = log.find("QUOR: New Fmt 16x2p25");
  ASSERT_NE(refused, std::string::npos);
  ASSERT_NE(next, std::string::npos);
  const std::string between = log.substr(refused, next - refused);
  EXPECT_EQ(between.find("IntRestartVideoEncoder"), std::string::npos) << log;
  EXPECT_TRUE(AppearInOrder(between, {" V-ok(", "| CB-on ", " 640x480 +0 "})) << between;
  const std::string writer = ReadWholeFile(encoder.Dir().File("writer.txt"));
  const int lastStart = frames - steps[std::size(steps) - 1].frames;
  EXPECT_TRUE(AppearInOrder(writer, {"ACCEPTED", "POSTED " + std::to_string(lastStart)})) << writer;
  const std::string settings = encoder.Settings();
  EXPECT_NE(settings.find("video_type=\"6400480\""), std::string::npos) << settings;

  // Started again on the settings the run left, without a writer: the chain is built as usual.
  int status = -1;
  std::string again;
  ASSERT_TRUE(RunOnItsSettingsAgain(encoder, {"-ttl", "2"}, 60, &status, &again)) << again;
  EXPECT_EQ(status, 0) << again;
  EXPECT_TRUE(AppearInOrder(again, {"VENC: Open : requested 640x480", "ENCR: Encoder_Open done",
                                    "QUOR: Start rejected due no Plugin connected"}))
      << again;
}

// A changed "QuorvelVideoBlocks" reopens the link under a writer that streams. Holding the objects
// ("QuorUnlink" 0), the link is reused with the new count and the acceptance cleared: the writer
// maps its slots again and asks again. Unlinking them, the link is created anew: the writer finds
// the old one gone and attaches to the new one. Either way it is accepted again, capture starts
// again and its posts go on to the end.
struct QuorvelBlocksCase {
  const char* unlink;      // "QuorUnlink"
  const char* closeLine;   // the encoder's close
  const char* reuseLine;   // the encoder's open
  const char* writerLine;  // what the writer did
};

class EncoderQuorvelBlocks : public ::testing::TestWithParam<QuorvelBlocksCase> {};

TEST_P(EncoderQuorvelBlocks, TheWriterIsAcceptedAgainAndCaptured) {
  const QuorvelBlocksCase& c = GetParam();
  const int port = FreeTcpPort();
  EncoderProcess encoder(std::string(kQuorvelVgaSettings) + " QuorUnlink=\"" + c.unlink + "\" PHPENCODER=\"" +
                         std::to_string(port) + "\"");
  encoder.ShareTestNetwork();
  encoder.SetCompanion({QuorwriterProgram(), "--size", "640", "480", "--fps", "25", "--frames", "300", "--wait", "30"},
                       "writer.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "200"});
  ASSERT_TRUE(encoder.WaitUntil([&] { return encoder.Log().find("CAPT: CaptureStart - SUCCESS") != std::string::npos; },
                                std::chrono::seconds(60)))
      << encoder.Log();
  ASSERT_EQ(ControlResult(port, "set::QuorvelVideoBlocks::8"), "DONE");
  EndOnceTheWriterIsDone(encoder, 200);
  ASSERT_TRUE(EndsCleanly(encoder, 120));
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"QUOR: New Connection accepted AVID#", "CAPT: CaptureStart - SUCCESS", c.closeLine,
                                  "QUOR: VideoBlocks Min:1 Max:32 Specified:8 Selected:8", c.reuseLine,
                                  "QUOR: New Connection accepted AVID#", "CAPT: CaptureStart - SUCCESS"}))
      << log;
  const std::string writer = ReadWholeFile(encoder.Dir().File("writer.txt"));
  EXPECT_TRUE(AppearInOrder(writer, {"ACCEPTED", c.writerLine, "ACCEPTED", "POSTED 299", "DONE"})) << writer;
}

std::string QuorvelBlocksCaseName(const ::testing::TestParamInfo<QuorvelBlocksCase>& info) {
  return std::string("Unlink") + info.param.unlink;
}

constexpr QuorvelBlocksCase kQuorvelBlocksCases[] = {
    {"0", "QUOR: Hold Shared memory", "QUOR: Change buffers count V:4 -> 8", "REMAPPED"},
    {"1", "QUOR: Unlink Shared memory", "QUOR: Empty link opened", "LINK GONE"},
};
INSTANTIATE_TEST_SUITE_P(VideoBlocks, EncoderQuorvelBlocks, ::testing::ValuesIn(kQuorvelBlocksCases),
                         QuorvelBlocksCaseName);

// The clip in each pack the writer posts, at two sizes: every picture decodes, in order, and
// measures against the clip. RGB packs carry its luma as grey, at narrow range (the YCbCr stream
// is narrow, its luma the clip's) or at full range: the stream then keeps the source's range and
// its luma is the clip's spread over 0..255, which the receiver is told to measure against. Each
// RGB pack goes at narrow range at one size and at full range at the other.
struct QuorvelPackCase {
  const char* pack;
  int width;
  int height;
  const char* range;  // the writer's RGB range; empty for the YCbCr pack
};

class EncoderQuorvelPacks : public ::testing::TestWithParam<QuorvelPackCase> {};

TEST_P(EncoderQuorvelPacks, TheClipDecodesWholeAndInOrder) {
  const QuorvelPackCase& c = GetParam();
  QuorvelClipRun run;
  run.writer = QuorwriterProgram();
  run.width = c.width;
  run.height = c.height;
  // Three seconds of clip, played once the encoder captures in the writer's format.
  run.frames = 75;
  run.pack = c.pack;
  run.range = c.range;
  if (run.range == "full") run.receiverArguments = "--full-range";
  run.psnrMinimum = 30.0;
  // The packs' conversion is what these runs test. On two processors the sanitized encoder's
  // real-time threads, searching 1080p pictures at the highest complexity, left the writer about
  // one picture a second; at complexity 2 it keeps pace.
  run.extraSettings = "MaxSearchComplexity=\"2\"";
  RunQuorvelClipAndCheck(run);
}

std::string QuorvelPackCaseName(const ::testing::TestParamInfo<QuorvelPackCase>& info) {
  return std::string(info.param.pack) + "_" + std::to_string(info.param.width) + "x" +
         std::to_string(info.param.height) + (info.param.range[0] ? std::string("_") + info.param.range : "");
}

constexpr QuorvelPackCase kQuorvelPackCases[] = {
    {"UYVY", 1280, 720, ""},        {"RGBA", 1280, 720, "narrow"}, {"A46L", 1280, 720, "full"},
    {"L48R", 1280, 720, "narrow"},  {"AB30", 1280, 720, "full"},   {"R10L", 1280, 720, "narrow"},
    {"R12L", 1280, 720, "full"},    {"UYVY", 1920, 1080, ""},      {"RGBA", 1920, 1080, "full"},
    {"A46L", 1920, 1080, "narrow"}, {"L48R", 1920, 1080, "full"},  {"AB30", 1920, 1080, "narrow"},
    {"R10L", 1920, 1080, "full"},   {"R12L", 1920, 1080, "narrow"},
};
INSTANTIATE_TEST_SUITE_P(Packs, EncoderQuorvelPacks, ::testing::ValuesIn(kQuorvelPackCases), QuorvelPackCaseName);

}  // namespace
