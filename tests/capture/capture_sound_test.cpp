/*
 * Sends hand-made 16-bit sample blocks to the capture input and checks the level meters, the
 * refusal of unusable blocks and the mark left by the first loud sample. Time comes from a
 * millisecond counter that the tests move by hand, so a limit can be hit exactly or missed by 1
 * ms. Reading the meters is what arms them, so a meter test reads once, delivers a block and reads
 * again for the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CaptureTestSupport.h"
#include "capture/CaptureFront.h"
#include "capture/CaptureStatus.h"

namespace {

uint32_t g_nowMs = 0;
uint32_t FakeClock() { return g_nowMs; }

class CaptureSound : public CaptureFrontTest {
 protected:
  void SetUp() override {
    g_nowMs = 1000;
    CaptureSetClock(FakeClock);
    Open(&device_, 6);
  }

  // A block of interleaved samples: channel c holds the peak peaks[c] once, silence otherwise.
  static std::vector<int16_t> Block(int frames, const std::vector<int>& peaks) {
    std::vector<int16_t> samples(size_t(frames) * peaks.size(), 0);
    // The peak sits in the middle frame: with 512 frames of 3 channels, channel 1 goes to index
    // 256 * 3 + 1 = 769.
    for (size_t c = 0; c < peaks.size(); ++c) samples[size_t(frames / 2) * peaks.size() + c] = int16_t(peaks[c]);
    return samples;
  }

  int Deliver(int frames, const std::vector<int>& peaks, double time = 0.0) {
    const std::vector<int16_t> samples = Block(frames, peaks);
    return input().OnAudioData(samples.data(), int(peaks.size()), frames, time);
  }

  ScriptedDevice device_{true};
};

TEST(PeakMeterLevel, FullScaleIs237AndMinus50DbfsIsSilence) {
  // 32767 * 10^-2.5 is about 103.6, which rounds to 104.
  const int minus50 = int(std::lround(32767 * std::pow(10.0, -50.0 / 20.0)));
  EXPECT_EQ(PeakMeterLevel(32767), 237);
  // 32768 is the magnitude of the lowest 16-bit sample, one more than the positive maximum, and
  // must not pass the top level.
  EXPECT_EQ(PeakMeterLevel(32768), 237);
  EXPECT_EQ(PeakMeterLevel(minus50), 0);
  EXPECT_EQ(PeakMeterLevel(0), 0);
  EXPECT_GT(PeakMeterLevel(minus50 * 10), 0);  // -30 dBFS shows
}

TEST_F(CaptureSound, MetersMeasureArmedBlocksLongerThan256Frames) {
  EXPECT_EQ(CapGetAudioLevel(), 0u);  // arms
  // 103 lies just under the -50 dBFS value of 104, so channel 2 is accepted but reads 0.
  EXPECT_EQ(Deliver(512, {32767, -32768, 103}), 512 * 3 * 2);
  uint8_t levels[16] = {};
  ASSERT_EQ(CapGetAudioLevels(levels, 16), 3);
  EXPECT_EQ(levels[0], 237);
  EXPECT_EQ(levels[1], 237);
  EXPECT_EQ(levels[2], 0);
  EXPECT_EQ(CapGetAudioLevel(), 237u);

  // 256 frames or fewer change nothing.
  Deliver(256, {0, 0, 0});
  EXPECT_EQ(CapGetAudioLevel(), 237u);
  // Fewer channels than before: the levels above are cleared.
  Deliver(300, {1000});
  EXPECT_EQ(CapGetAudioLevels(levels, 16), 1);
  EXPECT_EQ(CaptureFront().meters.Channels(), 1);
  EXPECT_EQ(CapGetAudioLevels(levels, 0), 0);
}

TEST_F(CaptureSound, MetersStopFiveSecondsAfterTheLastRead) {
  CapGetAudioLevel();
  Deliver(512, {32767});
  g_nowMs += 5000;
  Deliver(512, {32767});  // exactly 5 s: still armed
  EXPECT_EQ(CapGetAudioLevel(), 237u);
  // The read above restarted the five seconds at 6000, so the next block comes at 11001, 1 ms past
  // the limit.
  g_nowMs += 5001;
  Deliver(512, {32767, 32767});  // too late: cleared and disarmed
  uint8_t levels[16];
  // The late block still sets the channel count to 2; only its levels stay 0.
  EXPECT_EQ(CapGetAudioLevels(levels, 16), 2);
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(levels[1], 0);
  // The read armed them again.
  Deliver(512, {32767, 32767});
  EXPECT_EQ(CapGetAudioLevel(), 237u);
}

TEST_F(CaptureSound, UnreadMetersMeasureNothing) {
  Deliver(512, {32767});
  EXPECT_EQ(CaptureFront().meters.Channels(), 0);
}

TEST_F(CaptureSound, BlocksWithoutSamplesAreNotAccepted) {
  const int16_t samples[2] = {0, 0};
  EXPECT_EQ(input().OnAudioData(nullptr, 2, 1, 0), 0);
  EXPECT_EQ(input().OnAudioData(samples, 0, 1, 0), 0);
  EXPECT_EQ(input().OnAudioData(samples, 2, 0, 0), 0);
  // The product of -2 and -1 is positive, so checking the product alone would let this block
  // through.
  EXPECT_EQ(input().OnAudioData(samples, -2, -1, 0), 0);
  EXPECT_EQ(input().OnAudioData(samples, 1 << 16, 1 << 16, 0), 0);  // more bytes than an int holds
  EXPECT_EQ(input().OnAudioData(samples, 2, 1, 0), 4);
}

TEST_F(CaptureSound, TheAvCheckMarksTheFirstLoudSampleOfChannelZero) {
  g_AudioVideoCheck.store(1);
  CaptureFront().audioRate.store(48000);
  CaptureFront().audioMarkMs.store(0);
  std::vector<int16_t> samples(480 * 2, 0);
  samples[240 * 2 + 1] = 30000;  // channel 1 does not count
  samples[300 * 2] = 17;
  input().OnAudioData(samples.data(), 2, 480, 10.0);  // the first block only starts the clock
  EXPECT_EQ(CaptureFront().audioMarkMs.load(), 0.0);
  g_nowMs += 101;
  input().OnAudioData(samples.data(), 2, 480, 10.0);
  // Frame 300 at 48000 Hz is 6.25 ms into the block, so the mark is 10006.25 ms.
  EXPECT_DOUBLE_EQ(CaptureFront().audioMarkMs.load(), (10.0 + 300.0 / 48000) * 1000.0);
  // Within 100 ms of a click nothing is looked at.
  g_nowMs += 100;
  input().OnAudioData(samples.data(), 2, 480, 20.0);
  EXPECT_DOUBLE_EQ(CaptureFront().audioMarkMs.load(), (10.0 + 300.0 / 48000) * 1000.0);
  g_nowMs += 1;
  input().OnAudioData(samples.data(), 2, 480, 20.0);
  EXPECT_DOUBLE_EQ(CaptureFront().audioMarkMs.load(), (20.0 + 300.0 / 48000) * 1000.0);
}

}  // namespace
