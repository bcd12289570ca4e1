/*
 * Takes the encoder through initialising, opening, format switches, stopping, closing and exiting,
 * and checks return codes, log lines, frame set counts and the formats in use. Encoder_Init has to
 * come before Encoder_Open, so the tests call it themselves. Settings, formats and the current
 * device are global: the fixture fills them before each test and puts them back afterwards. Once
 * the encoder thread runs, the tests change the formats only under ChainFormatsLock. A replaceable
 * allocator lets an opening run out of memory at a chosen allocation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "CaptureTestSupport.h"
#include "capture/CaptureChainSettings.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "capture/FrameSetPool.h"
#include "capture/chain/EncoderThreads.h"
#include "capture/video/VideoEncoder.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "control/AppState.h"
#include "framework/system/SystemSync.h"
#include "framework/xml/Profile.h"
#include "transport/crypto/StreamCiphers.h"

namespace {

// Allocations of frame sets succeed until the budget is spent.
std::atomic<int> g_allocationsLeft{0};

// fetch_sub returns the value from before the subtraction: with a budget of 1 the first call sees
// 1 and allocates, the second sees 0 and fails. Refused calls lower the counter further, so the
// budget stays spent until a new one is stored.
bool BudgetedAlloc(CapFrameSet* set, const VideoFrameFormat& format) {
  if (g_allocationsLeft.fetch_sub(1) <= 0) return false;
  return CapFrameSetAlloc(set, format);
}

class EncoderControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The section needs its store before the SetString below has anywhere to write.
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    g_ProfSect.SetString("AudioCodec", "3");  // PCM: no codec delay
    CapSetCurrentDevice(&device_);
    VideoFrameFormat process = TestFormat(12);
    g_CaptureFormats.stream = process;
    g_CaptureFormats.process = process;
    g_CaptureFormats.capture = process;
    g_CaptureFormats.audio.rate = 48000;
    g_CaptureFormats.audio.channels = 2;
    g_CaptureFormats.audio.codec = 3;
    codecBufferSizeSeconds.store(1.0);  // 24 sets at 25 fps
  }
  void TearDown() override {
    // The threads have to end first, because the formats are reset below without their lock. This
    // also runs after tests that never initialised the encoder or have already left it, so
    // Encoder_Exit must accept both.
    Encoder_Exit();
    CapSetFrameSetAllocator(nullptr);
    // The device and the profile store are members of the fixture and die with it; the globals
    // must let go of them before that.
    CapSetCurrentDevice(nullptr);
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
    g_CaptureFormats = CaptureFormats{};
    ChainOptions() = CaptureOptions{};
    CaptureFront().audioDelay.store(1);
  }
  // The budget counts the encoder's own picture as well as the frame sets, so 1 + 6 pays for the
  // picture and six sets. The budgeted allocator stays installed until TearDown removes it.
  int OpenWithBudget(int allocations) {
    g_allocationsLeft.store(allocations);
    CapSetFrameSetAllocator(BudgetedAlloc);
    return Encoder_Open();
  }

  MemoryProfile store_;
  ScriptedDevice device_{false};
  LogCapture log_;
};

// This passes in any test order only if the Encoder_Exit in TearDown also undoes the
// initialisation of the test before.
TEST_F(EncoderControlTest, OpeningBeforeInitialisationIsRefused) {
  EXPECT_EQ(Encoder_Open(), kEncoderOpenNotInitialised);
  EXPECT_EQ(log_.Count("5 ENCR: Try open of Encoder before initialization! HALT.."), 1);
}

// The encoder's own picture is allocated first, then the frame sets.
TEST_F(EncoderControlTest, TooLittleMemoryForTheOwnPictureOrFrameSetsFailsTheOpening) {
  ASSERT_EQ(Encoder_Init(), 0);
  EXPECT_EQ(OpenWithBudget(0), kEncoderOpenNoOwnSet);
  EXPECT_EQ(log_.Count("5 ENCR: Insufficient memory for codec"), 1);
  // The own picture and five sets succeed and the sixth set fails. Since 1 + 6 is enough below,
  // six sets are the least an opening accepts.
  EXPECT_EQ(OpenWithBudget(1 + 5), kEncoderOpenNoFrameSets);
  EXPECT_EQ(log_.Count("5 ENCR: Not enough memory, try restart application..."), 1);
  // The five sets obtained before the failure must not stay behind in the pool.
  EXPECT_EQ(CapFrameSetCensus().freeSets, 0u);
  EXPECT_EQ(EncoderThreads().encoderOpen.load(), 0);
  EXPECT_EQ(OpenWithBudget(1 + 6), 0);
  // Both openings that got past the own picture, with five and with six sets, fell short of the
  // full buffer and reported it; only the one with five failed.
  EXPECT_EQ(log_.Starting("5 ENCR: Insufficient memory for capture buffers: ").size(), 2u);
  EXPECT_EQ(CaptureInput()->GetVideoBufferCount(), 6u);
  EXPECT_EQ(log_.Count("3 ENCR: Encoder_Open done .... MAX_VBUFFERS=6, Allocated memory 0.0 MBytes"), 1);
}

// Sealing adds the 2-byte trailer and rounds payload plus type byte up to whole cipher blocks:
// the opening shrinks the packet size so that a sealed packet still fits the configured one.
TEST_F(EncoderControlTest, AnEncryptedOpeningShrinksThePacketSizeAndGivesEveryPathACipher) {
  ASSERT_EQ(Encoder_Init(), 0);
  // The opened size is the largest payload that still fits once sealed. For 1400, (1400 - 2) / 16
  // gives 87 whole blocks, and the type byte takes one byte of them: 16 * 87 - 1 = 1391. 1394 is
  // the smallest size that holds 87 blocks; 1393 loses a whole block and opens with 1375. Mode 0
  // leaves the size alone.
  const struct {
    int mode;
    int packetSize;
    int opened;
  } cases[] = {{0, 1400, 1400}, {4, 1400, 16 * 87 - 1}, {1, 1394, 16 * 87 - 1}, {3, 1393, 16 * 86 - 1}};
  for (const auto& c : cases) {
    g_ProfSect.SetString("EncryptionMode", std::to_string(c.mode).c_str());
    LoadEncryptionSettings(nullptr);
    // The opening overwrites this value with the shrunken size, so each case has to store its own
    // again.
    PacketPayloadSize.store(c.packetSize);
    ASSERT_EQ(Encoder_Open(), 0) << c.mode;
    EXPECT_EQ(PacketPayloadSize.load(), c.opened) << c.mode;
    if (c.mode != 0) {
      // The payload plus type byte already fills whole blocks, so no padding is added: 1391 + 1 +
      // 2 = 1394.
      EXPECT_LE(c.opened + 1 + 2, c.packetSize) << c.mode;
    }
    EXPECT_EQ(VideoEncoder()->AudioCipher() != nullptr, c.mode != 0) << c.mode;
    EXPECT_EQ(VideoEncoder()->ExtraDataCipher() != nullptr, c.mode != 0) << c.mode;
    Encoder_Close();
  }
  // TearDown does not reload the encryption settings, so the mode is put back here for the tests
  // that follow.
  g_ProfSect.SetString("EncryptionMode", "0");
  LoadEncryptionSettings(nullptr);
}

TEST_F(EncoderControlTest, AnOpeningAllocatesTheBufferInFrameSetsAndClosingFreesThem) {
  ASSERT_EQ(Encoder_Init(), 0);
  ASSERT_EQ(Encoder_Open(), 0);
  EXPECT_EQ(CaptureInput()->GetVideoBufferCount(), 24u);
  EXPECT_EQ(CapFrameSetCensus().freeSets, 24u);
  EXPECT_EQ(CapGetAudioDelay(), 1u);
  // Even a delay of zero seconds counts as one frame.
  EXPECT_EQ(log_.Count("3 ENCR: AudioDelay =0.000sec => 1 Frames at 25.00fps"), 1);
  ASSERT_EQ(Encoder_Open(), 0);  // an open encoder is closed first
  // The test has not closed anything yet, so this one line comes from the second opening.
  EXPECT_EQ(log_.Count("3 ENCR: Encoder_Close: Done."), 1);
  Encoder_Close();
  EXPECT_EQ(CaptureInput()->GetVideoBufferCount(), 0u);
  EXPECT_EQ(CapFrameSetCensus().freeSets, 0u);
}

// The stop hands the queue to the encoder thread, which turns capture off and empties it; the
// stopping thread waits without the capture mutex, which the encoder thread needs.
TEST_F(EncoderControlTest, StoppingTurnsCaptureOffThroughTheEncoderThread) {
  ASSERT_EQ(Encoder_Init(), 0);
  ASSERT_EQ(Encoder_Open(), 0);
  CaptureFront().audioDelay.store(5);  // sets stay queued until five are there
  CaptureEnable();
  for (int n = 0; n < 3; ++n) {
    CapFrame frame;
    FillPlanarPicture(&frame, TestFormat(12), n);
    EXPECT_EQ(CaptureInput()->OnVideoFrame(&frame, nullptr, n * 0.04), kCapFrameQueued);
    frame.FreeBuffer();
  }
  // Three sets stay below the delay of five, so the stop is sure to find a queue to empty.
  EXPECT_EQ(CaptureInput()->GetQueueLength(), 3u);
  Encoder_Stop();
  EXPECT_EQ(CaptureIsEnabled(), 0);
  EXPECT_EQ(CaptureInput()->GetQueueLength(), 0u);
  // A timeout of 0 only polls: the event must already be set when Encoder_Stop returns.
  EXPECT_EQ(WaitForSingleObject(CaptureFront().idleEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(log_.Starting("3 ENCR: Encoder_Stop - crit: VET-").size(), 1u);
  // The three queued sets are back in the pool, and the encoder stays open with all 24.
  EXPECT_EQ(CapFrameSetCensus().freeSets, 24u);
}

TEST_F(EncoderControlTest, TheEncoderThreadReleasesSetsBeyondTheAudioDelay) {
  ASSERT_EQ(Encoder_Init(), 0);
  ASSERT_EQ(Encoder_Open(), 0);
  CaptureFront().audioDelay.store(2);
  CaptureEnable();
  // 40 pictures are more than the 24 sets, so the loop gets through without a drop only if sets
  // are reused.
  for (int n = 0; n < 40; ++n) {
    CapFrame frame;
    FillPlanarPicture(&frame, TestFormat(12), n);
    EXPECT_NE(CaptureInput()->OnVideoFrame(&frame, nullptr, n * 0.04), kCapFrameDropped) << n;
    frame.FreeBuffer();
    // Waiting for the encoder thread after each picture keeps a slow thread from filling the queue
    // and causing a drop.
    ASSERT_TRUE(Eventually([] { return CaptureInput()->GetQueueLength() < 2; })) << n;
  }
  Encoder_Close();
  EXPECT_EQ(CaptureIsEnabled(), 0);
}

TEST_F(EncoderControlTest, ASwitchTakesTheModesPictureAndTheGivenSampling) {
  ASSERT_EQ(Encoder_Init(), 0);
  VideoFrameFormat stream = TestFormat(8);
  stream.width = 1920;
  stream.height = 1080;
  stream.interlaced = 1;
  {
    // The encoder thread reads the formats under this lock.
    std::lock_guard<std::mutex> hold(ChainFormatsLock());
    g_CaptureFormats.stream = stream;
  }
  // Mode 4 halves both sides of the stream's picture, 1920x1080 to 960x540, and makes it
  // progressive. The depth stays at the 12 bits SetUp gave the process format.
  ASSERT_EQ(Encoder_SwitchFormat(4, 0), 0);
  const VideoFrameFormat& process = g_CaptureFormats.process;
  EXPECT_EQ(process.width, 960u);
  EXPECT_EQ(process.height, 540u);
  EXPECT_EQ(process.interlaced, 0);
  EXPECT_EQ(process.sampling, 0);
  EXPECT_EQ(process.bits, 12u);
  EXPECT_EQ(g_CaptureFormats.resolutionMode, 4);
  EXPECT_EQ(CaptureFront().convert.SubRes, 4);
  // Mode 3 returns to the full 1920x1080 interlaced picture, so the switch starts from the
  // stream's format and not from the 960x540 in use.
  ASSERT_EQ(Encoder_SwitchFormat(3, 1), 0);
  EXPECT_EQ(g_CaptureFormats.process.width, 1920u);
  EXPECT_EQ(g_CaptureFormats.process.interlaced, 1);
  // The switch wrote SubRes into this shared descriptor, and TearDown does not reset it.
  ConvertDescReset(&CaptureFront().convert);
}

// From a 16-column picture the second step down would leave no column: it is refused with one
// line however often it is asked for, and the format in use, its slices and the status stay. The
// step up from there is taken.
TEST_F(EncoderControlTest, AStepTheEncoderCannotTakeLeavesTheFormatInUseAndItsSlices) {
  ASSERT_EQ(Encoder_Init(), 0);
  VideoFrameFormat narrow = TestFormat(12);
  narrow.width = 16;
  narrow.height = 240;
  {
    std::lock_guard<std::mutex> hold(ChainFormatsLock());
    g_CaptureFormats.stream = narrow;
    g_CaptureFormats.process = narrow;
    g_CaptureFormats.capture = narrow;
    ChainOptions().dynamicLim = 1;
  }
  ASSERT_EQ(Encoder_Open(), 0);
  // This step is taken: the height halves from 240 to 120 while the width stays at 16.
  Encoder_StepDownResolution();
  ASSERT_EQ(g_CaptureFormats.resolutionMode, 6);
  ASSERT_EQ(g_CaptureFormats.process.height, 120u);
  // Taken after the accepted step, as the state that each refused step must leave unchanged.
  const VideoFrameFormat coded = VideoEncoder()->CodedFormat();
  for (int ask = 0; ask < 3; ++ask) {
    SCOPED_TRACE(ask);
    Encoder_StepDownResolution();
    EXPECT_EQ(g_CaptureFormats.resolutionMode, 6);
    EXPECT_EQ(g_CaptureFormats.process.width, 16u);
    EXPECT_EQ(g_CaptureFormats.process.height, 120u);
    EXPECT_EQ(VideoEncoder()->NumSlices(), 1);
    EXPECT_EQ(VideoEncoder()->CodedFormat().width, coded.width);
    EXPECT_EQ(VideoEncoder()->CodedFormat().height, coded.height);
  }
  EXPECT_EQ(log_.Count("4 ENCR: Encoder_SwitchFormat: resolution step to 0x120p25 4:2:2 refused (narrower than 16 "
                       "pixels), 16x120p25 4:2:2 coded as before"),
            1);
  char status[64];
  CapFormatStatusText(status, sizeof(status));
  // Searching backwards from position 0 can match only at the start, so the rest of the status
  // text is left open.
  EXPECT_EQ(std::string(status).rfind("16x120@", 0), 0u) << status;
  Encoder_StepUpResolution();
  EXPECT_EQ(g_CaptureFormats.resolutionMode, 3);
  EXPECT_EQ(VideoEncoder()->NumSlices(), 1);
  EXPECT_EQ(VideoEncoder()->CodedFormat().width, 16u);
  EXPECT_EQ(VideoEncoder()->CodedFormat().height, 240u);
}

TEST_F(EncoderControlTest, ExitEndsBothThreadsAndAllowsANewStart) {
  ASSERT_EQ(Encoder_Init(), 0);
  EXPECT_EQ(EncoderThreads().encoderAlive.load(), 1);
  Encoder_Exit();
  // Checked without waiting: both threads must have ended by the time Encoder_Exit returns.
  EXPECT_EQ(EncoderThreads().encoderAlive.load(), 0);
  EXPECT_EQ(EncoderThreads().observerAlive.load(), 0);
  EXPECT_EQ(log_.Count("3 MAIN: Video encoding thread exit."), 1);
  EXPECT_EQ(log_.Count("3 ENCR: Encoder_Exit done."), 1);
  ASSERT_EQ(Encoder_Init(), 0);
  EXPECT_EQ(Encoder_Open(), 0);
}

}  // namespace
