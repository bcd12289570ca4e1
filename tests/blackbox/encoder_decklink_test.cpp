#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "TestClipPattern.h"
#include "common/ReceivedLine.h"
#include "common/ProgramPaths.h"

namespace {

// The encoder's words and environment for a run with the fake card module reading a script.
struct DeckLinkFakeRun {
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
};

// Writes the cards' script into the encoder's folder; the run starts the encoder with its
// settings and log file, the further words, and the module told to read the script.
bool PrepareDeckLinkFakeRun(const EncoderProcess& encoder, const char* cards, const std::vector<std::string>& words,
                            DeckLinkFakeRun* run) {
  const std::string script = encoder.Dir().File("cards.txt");
  FILE* file = fopen(script.c_str(), "w");
  if (!file) return false;
  const bool written = fputs(cards, file) >= 0;
  if (fclose(file) != 0 || !written) return false;
  run->arguments = {"-xml", encoder.Dir().File("settings.xml"), "-logfile", encoder.Dir().File("log.txt")};
  run->arguments.insert(run->arguments.end(), words.begin(), words.end());
  run->environment = {{"ENCODER_DECKLINK_MODULE", DeckLinkFakeModule()}, {"FAKE_DECKLINK_SCRIPT", script}};
  return true;
}

// Without the card maker's library the DeckLink driver says so and offers no device; an encoder
// told to capture from it keeps retrying and still ends on its own.
TEST(EncoderDeckLink, WithoutCardLibraryTheDriverHasNoDeviceAndTheEncoderEnds) {
  EncoderProcess encoder("CaptureDriver=\"BM\"");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "1"});
  ASSERT_TRUE(encoder.WaitForExit(60));
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_NE(log.find("BMCA: Driver: BM Capture requires the DeckLink drivers installed."), std::string::npos) << log;
  EXPECT_EQ(log.find("BMCA: Card#"), std::string::npos) << log;
}

}  // namespace

namespace {

// The fake cards as the encoder's card library: a 1080i50 card with timecode and ancillary
// data streams, loses its signal for two seconds and gets it back, and capture goes on.
TEST(EncoderDeckLink, FakeCardStreamsThroughALossOfTwoSeconds) {
  EncoderProcess encoder("CaptureDriver=\"BM\" CaptureVANC=\"1\" CaptureTimeCode=\"1\"");
  DeckLinkFakeRun run;
  ASSERT_TRUE(PrepareDeckLinkFakeRun(encoder,
                                     "card \"DeckLink Fake\" id=0x77 channels=8 detect\n"
                                     "input SDI signal=Hi50 timecode=rp188 vanc=0x61:0x01:9:20\n"
                                     "at 30 loss\n"
                                     "at 80 return\n",
                                     {"-ttl", kHangGuardPasses}, &run));
  START_ENCODER_EXACTLY_OR_SKIP(encoder, run.arguments, run.environment);
  // The card's script counts its frames, which a loaded machine draws slower than 25 a second:
  // the encoder is ended once a frame came after the return, not after a fixed time.
  encoder.EndOnce(
      [&] {
        const std::string log = encoder.Log();
        const size_t back = log.find("BMCA: Card#0: Signal Return");
        return back != std::string::npos && log.find("BMCA: Card#0: Video frame (#", back) != std::string::npos;
      },
      kHangGuardWait, std::chrono::milliseconds(200));
  ASSERT_TRUE(encoder.WaitForExit(90));
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"BMCA: Driver: Found card \"DeckLink Fake\"", "BMCA: Card#0: requested stream started",
                                  "BMCA: Card#0: Signal Loss on SDI", "BMCA: Card#0: Signal Return",
                                  "BMCA: Card#0: Video frame (#"}))
      << log;
}

}  // namespace

namespace {

// The fake card's clip streamed end to end: 1080i50 in 'v210' with eight sound channels, RP188
// and ancillary data, coded by the real encoder and decoded by the receiver beside it. Every
// picture measures against the clip, the card's flash and click line up within a frame, the
// timecodes and ancillary packets reach the receiver as extra-data records, and a loss of two
// seconds is logged with its return while the stream goes on.
TEST(EncoderDeckLink, FakeCardClipReachesTheReceiverWhole) {
  EncoderProcess encoder(std::string("CaptureDriver=\"BM\" CaptureVANC=\"1\" CaptureTimeCode=\"1\" video_type=\"19201080\" "
                                     "Multiplex=\"2\" BufferSuze=\"1.0\" ") +
                         kLogDropsSetting);
  DeckLinkFakeRun run;
  ASSERT_TRUE(PrepareDeckLinkFakeRun(encoder,
                                     "card \"DeckLink Fake\" id=0x77 channels=8 detect\n"
                                     "input SDI signal=Hi50 timecode=rp188 vanc=0x61:0x01:9:20\n"
                                     "at 75 loss\n"
                                     "at 125 return\n",
                                     {"-ttl", kHangGuardPasses, "-avcheck"}, &run));
  encoder.SetCompanion({ReceiverProgram(), "--clip", "1920", "1080", "1", "--frames", encoder.Dir().File("frames.txt")},
                       "received.txt");
  START_ENCODER_EXACTLY_OR_SKIP(encoder, run.arguments, run.environment);
  // Ended by the pictures, not the clock (a loaded machine draws, codes and decodes them slower):
  // once the receiver has decoded the card's frame 150, a second after its return.
  constexpr long long kLoss = 75, kReturn = 125, kLastWanted = kReturn + 25;
  const std::string framesFile = encoder.Dir().File("frames.txt");
  encoder.EndOnce(
      [&] {
        const std::vector<ReceivedFrameLine> decoded = ReadReceivedFrames(framesFile);
        return !decoded.empty() && decoded.back().clipFrame >= kLastWanted;
      },
      kHangGuardWait, std::chrono::milliseconds(500));
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  const std::string log = encoder.Log();
  EXPECT_EQ(totals.decoded, totals.frames) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  EXPECT_EQ(totals.lostPackets, 0u) << received;
  EXPECT_EQ(totals.lostOther, 0u) << received;
  EXPECT_GE(totals.psnrMinimum, 30.0) << received;

  // The card's frame numbers are the clip's: they rise (the frame before the loss is held while
  // it lasts) and go on from the return.
  const std::vector<ReceivedFrameLine> lines = ReadReceivedFrames(framesFile);
  ASSERT_EQ(lines.size(), size_t(totals.frames));
  ASSERT_FALSE(lines.empty()) << received;
  std::string numbers;
  for (const ReceivedFrameLine& line : lines) numbers += " " + std::to_string(line.clipFrame) + "@" + std::to_string(line.stamp);
  uint32_t fresh = 0, flashesCoded = 0;
  long long last = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_GE(lines[i].clipFrame, last) << "frame " << i << ", clip frames:" << numbers << "\n" << log;
    if (lines[i].clipFrame != last) {
      ++fresh;
      if (ClipFrameFlashes(uint32_t(lines[i].clipFrame))) ++flashesCoded;
    }
    last = lines[i].clipFrame;
  }
  EXPECT_GE(last, kLastWanted) << "no second of pictures after the return";
  // Every picture the card drew outside its loss, from the first that arrived to the last, arrives,
  // but for those the encoder logged as left out.
  const long long first = lines.front().clipFrame;
  const long long inLoss = std::max(0LL, std::min(last, kReturn - 1) - std::max(first, kLoss) + 1);
  const long long drawn = last - first + 1 - inLoss;
  EXPECT_LE(drawn - fresh, FramesLeftOut(log)) << "clip frames:" << numbers << "\n" << log;
  // Each fresh picture brings its RP188 timecode and its ancillary packet as two records.
  EXPECT_GE(totals.extra, 2 * fresh) << received;

  EXPECT_TRUE(AppearInOrder(log, {"Capture Mode: YUV 10-bit - bmdFormat10BitYUV", "BMCA: Card#0: Signal Loss on SDI",
                                  "BMCA: Card#0: Signal Return"}))
      << log;
  const std::vector<int> offsets = AvCheckOffsets(log);
  // An encoder that fell more than a second behind (its capture queue overflowed) pairs a click
  // with a flash whole seconds earlier, and the measure folds the difference by one second only:
  // there the offset counts modulo a second.
  const bool fellBehind = log.find(kCaptureQueueDropLine) != std::string::npos;
  for (int offset : offsets) {
    const int folded = fellBehind ? (offset % 1000 + 1500) % 1000 - 500 : offset;
    EXPECT_LE(std::abs(folded), 40) << offset << "\n" << log;  // a frame of 1080i50
  }
  // Every white square the encoder coded is measured against the click the card captured with it
  // (a frame's sound may come in just after it is coded, and then the next frame logs it; the last
  // one's next frame may come too late for the run). An encoder that falls behind leaves frames
  // out, white squares among them, so the count comes from the squares that arrived.
  EXPECT_GE(offsets.size() + 1, flashesCoded) << "clip frames:" << numbers << "\n" << log;
}

}  // namespace

namespace {

// A card whose signal is an 8K mode, larger than the encoder codes: the encoder does not open for
// it and tries again as for a device that does not open, instead of ending; the mode is not
// stored as the stream's format, and the encoder ends at its pass limit as usual (one pass of the
// main loop: the first chain build and one retry).
TEST(EncoderDeckLink, AModeTheEncoderCannotCodeIsRetriedNotFatal) {
  EncoderProcess encoder("CaptureDriver=\"BM\" video_type=\"19201080\" video_rate=\"25000\"");
  DeckLinkFakeRun run;
  ASSERT_TRUE(PrepareDeckLinkFakeRun(encoder,
                                     "card \"DeckLink Fake\" id=0x77 channels=8 detect modes=Hp25,8k25\n"
                                     "input SDI signal=8k25\n",
                                     {"-ttl", "1"}, &run));
  START_ENCODER_EXACTLY_OR_SKIP(encoder, run.arguments, run.environment);
  ASSERT_TRUE(encoder.WaitForExit(90));
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"CAPT: Capture reports Input#0 Video: 7680x4320p25",
                                  "ENCR: Encoder_Open: VideoEncoder cannot code 4560x4320 at 25.000 fps",
                                  "MAIN: Encoder_Open failed (801)",
                                  "RESTART-EVENT: Reason=\"Opening of video encoder fail\", Code=1",
                                  "CAPT: Capture reports Input#0 Video: 7680x4320p25",
                                  "MAIN: Encoder_Open failed (801)"}))
      << log;
  EXPECT_EQ(log.find("CaptureStart - SUCCESS"), std::string::npos) << log;
  const std::string settings = encoder.Settings();
  EXPECT_NE(settings.find("video_type=\"19201080\""), std::string::npos) << settings;
}

}  // namespace
