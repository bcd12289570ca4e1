/*
 * Checks the arithmetic that turns a source's picture size, rate, colour and sound into what the
 * capture chain works with, and the payload and frame-set sizes as well. The tests call free
 * functions directly with literal inputs, mostly from tables of cases, and set up no device or
 * encoder. They share no state. Where a rule also reports through the log, a LogCapture local to
 * the test or to the row collects the lines, so the exact wording of those messages is part of
 * what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/audio/AudioEncoder.h"
#include "capture/chain/EncoderBuffers.h"
#include "capture/chain/FormatSelection.h"
#include "common/LogCapture.h"

namespace {

TEST(FormatRules, ResolutionModesGiveTheirProcessPictureOfTheCodecsWidths) {
  struct Case {
    int mode;
    uint32_t width, height;
    PictureSize expected;
  };
  // The scaled width drops to one the codec has: mode 1 takes two thirds, so 1920 gives 1280, but
  // 1280 gives 853 and lands on 800. Mode 7 takes a quarter of the width and half the rows, so
  // 720x576 gives 180 and lands on 176x288. Mode 8 leaves even 1000 alone, which mode 3 cuts to
  // 960.
  const Case cases[] = {
      {0, 1920, 1080, {960, 1080}}, {1, 1920, 1080, {1280, 1080}}, {2, 1920, 1080, {1440, 1080}},
      {3, 1920, 1080, {1920, 1080}}, {4, 1920, 1080, {960, 540}},  {5, 1920, 1080, {800, 540}},
      {6, 1920, 1080, {1920, 540}}, {7, 1920, 1080, {480, 540}},   {1, 1280, 720, {800, 720}},
      {3, 1000, 576, {960, 576}},   {8, 1000, 576, {1000, 576}},   {7, 720, 576, {176, 288}},
  };
  for (const Case& test : cases) {
    const PictureSize size = ProcessPictureSize(test.mode, test.width, test.height);
    EXPECT_EQ(size.width, test.expected.width) << "mode " << test.mode << " of " << test.width;
    EXPECT_EQ(size.height, test.expected.height) << "mode " << test.mode << " of " << test.width;
  }
  // Modes 4 and 7 halve the rows in the table above and are progressive; modes 3 and 8 keep them
  // all and are not.
  EXPECT_FALSE(ProcessIsProgressive(3));
  EXPECT_TRUE(ProcessIsProgressive(4));
  EXPECT_TRUE(ProcessIsProgressive(7));
  EXPECT_FALSE(ProcessIsProgressive(8));
}

TEST(FormatRules, DecimationGivesTheProcessRateRounded) {
  struct Case {
    int32_t rate;
    int decimation;
    int32_t expected;
  };
  // Decimations 1, 2 and 3 divide the rate by 2, 3 and 4, while 34 takes three quarters of it:
  // 29970 gives 22477.5, which rounds up to 22478.
  const Case cases[] = {{29970, 0, 29970}, {29970, 1, 14985}, {59940, 2, 19980},
                        {50000, 34, 37500}, {29970, 34, 22478}, {25000, 3, 6250}};
  for (const Case& test : cases) {
    EXPECT_EQ(ProcessFrameRate(test.rate, test.decimation), test.expected) << test.rate << " / " << test.decimation;
  }
}

// The upper bounds differ: 30000 still counts as interlaced for 486 lines but no longer for 1080,
// where 29970 is the highest rate here that does.
TEST(FormatRules, InterlaceDefaultsToSdUpTo30AndTo1080From25To2999) {
  EXPECT_EQ(DefaultInterlace(720, 576, 25000), 1);
  EXPECT_EQ(DefaultInterlace(720, 486, 30000), 1);
  EXPECT_EQ(DefaultInterlace(720, 480, 59940), 0);
  EXPECT_EQ(DefaultInterlace(1920, 1080, 25000), 1);
  EXPECT_EQ(DefaultInterlace(1920, 1080, 29970), 1);
  EXPECT_EQ(DefaultInterlace(1920, 1080, 30000), 0);
  EXPECT_EQ(DefaultInterlace(1920, 1080, 24000), 0);
  EXPECT_EQ(DefaultInterlace(1280, 720, 25000), 0);
}

TEST(FormatRules, TheChainTakesTheSoundTheCapabilityAllows) {
  constexpr uint32_t k44100 = 1u << 5;
  constexpr uint32_t k48000 = 1u << 6;
  constexpr uint32_t k96000 = 1u << 7;
  struct Case {
    const char* name;
    ChainAudioSettings configured;
    CapAudioFormat capability;
    CapAudioFormat expected;
  };
  const auto settings = [](int codec, uint32_t rate, int channels) {
    ChainAudioSettings audio;
    audio.codec = codec;
    audio.rate = rate;
    audio.channels = channels;
    return audio;
  };
  // A configured rate missing from the mask falls back to 44100 if the mask has that. With
  // neither, the rate stays filled in and 0 channels is what marks the absence of sound, as it
  // does for an unknown codec. The result has 16 bits even where the capability says 24.
  const Case cases[] = {
      {"44.1 kHz capability, 48 kHz setting", settings(kAudioCodecAac, 48000, 2), {k44100, 2, 16}, {44100, 2, 16}},
      {"neither rate", settings(kAudioCodecAac, 48000, 2), {k96000, 2, 16}, {48000, 0, 16}},
      {"six at 44100 become two", settings(kAudioCodecPcm, 44100, 6), {k44100 | k48000, 16, 16}, {44100, 2, 16}},
      {"GSM codes one", settings(kAudioCodecGsm, 48000, 2), {k48000, 16, 16}, {48000, 1, 16}},
      {"the device's channels", settings(kAudioCodecAac, 48000, 8), {k48000, 4, 24}, {48000, 4, 16}},
      {"an unknown codec codes none", settings(9, 48000, 2), {k48000, 2, 16}, {48000, 0, 16}},
      {"96 kHz when the mask has it", settings(kAudioCodecAac, 96000, 2), {k96000 | k48000, 2, 16}, {96000, 2, 16}},
  };
  for (const Case& test : cases) {
    const CapAudioFormat chosen = ChooseChainAudio(test.configured, test.capability);
    EXPECT_EQ(chosen.rate, test.expected.rate) << test.name;
    EXPECT_EQ(chosen.channels, test.expected.channels) << test.name;
    EXPECT_EQ(chosen.bits, test.expected.bits) << test.name;
  }
}

TEST(FormatRules, TheNativeColourSpaceTableTurnsARgbInputIntoTheStreamsColour) {
  const auto rgb444 = [] {
    VideoFrameFormat format;
    format.sampling = 2;
    format.model = 1;
    format.colorimetry = 0;
    format.range = -1;
    format.transfer = -1;
    return format;
  };
  struct Case {
    int mode;
    int streamSampling;
    int effective;
    int model, colorimetry, range, transfer;  // of the stream
    int inputColorimetry, inputRange;
  };
  // In the rows that resolve to mode 0 the stream gets colorimetry 2 while the input keeps 0; in
  // the others both end with the same colorimetry. The range is the same on both sides in every
  // row. Mode 65535 resolves to 0 only for a 4:4:4 stream; with sampling 1 it is returned as it
  // came and changes nothing.
  const Case cases[] = {
      {65535, 2, 0, 0, 2, 0, -1, 0, 0},   {65556, 2, 0, 0, 2, 0, -1, 0, 0},  {1, 2, 1, 1, 0, -1, -1, 0, -1},
      {2, 2, 2, 1, 7, -1, -1, 7, -1},     {1, 1, 0, 0, 2, 0, -1, 0, 0},      {4, 2, 4, 0, 1, 1, -1, 1, 1},
      {13, 2, 13, 0, 5, 1, 2, 5, 1},      {11, 1, 11, 0, 3, -1, 3, 3, -1},   {99, 2, 99, 0, 1, -1, -1, 1, -1},
      {65535, 1, 65535, 1, 0, -1, -1, 0, -1},
  };
  for (const Case& test : cases) {
    // Both formats are written through their pointers, so each row needs fresh ones.
    VideoFrameFormat input = rgb444();
    VideoFrameFormat stream = rgb444();
    stream.sampling = test.streamSampling;
    LogCapture log;
    EXPECT_EQ(ApplyNativeColorSpace(test.mode, 5, &input, &stream), test.effective) << test.mode;
    EXPECT_EQ(stream.model, test.model) << test.mode;
    EXPECT_EQ(stream.colorimetry, test.colorimetry) << test.mode;
    EXPECT_EQ(stream.range, test.range) << test.mode;
    EXPECT_EQ(stream.transfer, test.transfer) << test.mode;
    EXPECT_EQ(input.colorimetry, test.inputColorimetry) << test.mode;
    EXPECT_EQ(input.range, test.inputRange) << test.mode;
    EXPECT_EQ(log.Count("4 CAPT: Unknown NativeCS: 99"), test.mode == 99 ? 1 : 0);
  }
  // Mode 1 on a 4:4:4 stream of a library of level 4 or less is mode 0.
  VideoFrameFormat input = rgb444();
  VideoFrameFormat stream = rgb444();
  EXPECT_EQ(ApplyNativeColorSpace(1, 4, &input, &stream), 0);
  // An input that is not 4:4:4 keeps every colour as read.
  input.sampling = 1;
  // The same mode 4 is returned as 4 in the table, where the input is 4:4:4.
  EXPECT_EQ(ApplyNativeColorSpace(4, 5, &input, &stream), kNativeColorSpaceNone);
}

TEST(FormatRules, TheAudioDelaySpansWholeFramesAndStaysInsideThePool) {
  LogCapture log;
  // 0.085 s at 25 fps is 2.125 frames and gives 3. An exact multiple still gets one more: 20 s at
  // 50 fps is 1000 frames, logged as 1001 before the cut to 299.
  EXPECT_EQ(AudioDelayFrames(25.0, AudioDelaySeconds(kAudioCodecAac, 2, 48000, 0, 3000)), 3u);
  EXPECT_EQ(log.Count("3 ENCR: AudioDelay =0.085sec => 3 Frames at 25.00fps"), 1);
  EXPECT_EQ(AudioDelayFrames(25.0, AudioDelaySeconds(kAudioCodecPcm, 2, 48000, 0, 3000)), 1u);
  EXPECT_EQ(AudioDelayFrames(50.0, 20.0), 299u);
  EXPECT_EQ(log.Count("4 ENCR: AudioDelay of 1001 frames cut to 299, the frame sets there are"), 1);
}

TEST(FormatRules, AnEncryptedPayloadLosesItsTrailerAndEndsOneByteShortOfWholeBlocks) {
  // 1364 less the trailer of 2 is 1362, which holds 85 whole blocks of 16, so 1359 bytes remain.
  // 1362 less 2 is exactly 85 blocks and gives the same; one byte less drops to 84 blocks, or
  // 1343.
  EXPECT_EQ(EncryptedPayloadSize(1364, 2), 16 * 85 - 1);
  EXPECT_EQ(EncryptedPayloadSize(1362, 2), 16 * 85 - 1);
  EXPECT_EQ(EncryptedPayloadSize(1361, 2), 16 * 84 - 1);
  EXPECT_EQ(EncryptedPayloadSize(500, 0), 16 * 31 - 1);
}

TEST(FormatRules, FrameSetsFollowTheBufferWithinTheirLimits) {
  struct Case {
    const char* name;
    double processFps, captureFps;
    int decimation;
    double buffer;
    unsigned delay;
    bool audioOnly;
    unsigned sets;
    double seconds;
    // Null means that the plan must log nothing at all.
    const char* line;
  };
  // The buffer must last at least the delay plus one frame, or just the delay for audio only: a
  // delay of 3 at 25 fps needs 4 / 25 = 0.16 s, and 9 with audio only needs 0.36 s. The half-rate
  // row is first raised to one process frame, 0.08 s, then to 2 / 12.5 = 0.16 s. The sets stay
  // between 6 and 300, but the seconds are not cut with them: ten seconds of 60 remain 10.0.
  const Case cases[] = {
      {"three seconds at 25", 25, 25, 0, 3.0, 3, false, 74, 3.0, nullptr},
      {"a short buffer", 25, 25, 0, 0.1, 3, false, 6, 0.16, "4 ENCR: codecBufferSizeSeconds adjusted (0.10 => 0.16)"},
      {"at least the delay", 25, 25, 0, 0.1, 9, true, 9, 0.36, "4 ENCR: codecBufferSizeSeconds adjusted (0.10 => 0.36)"},
      {"half rate", 12.5, 25, 1, 0.05, 1, false, 6, 0.16,
       "4 ENCR: codecBufferSizeSeconds corrected due halfFrameRate(#1) (0.05 => 0.08)"},
      {"ten seconds of 60", 60, 60, 0, 10.0, 3, false, 300, 10.0, nullptr},
      {"a delay of 299", 60, 60, 0, 1.0, 299, false, 300, 5.0, "4 ENCR: codecBufferSizeSeconds adjusted (1.00 => 5.00)"},
  };
  for (const Case& test : cases) {
    LogCapture log;
    const FrameSetPlan plan =
        PlanFrameSets(test.processFps, test.captureFps, test.decimation, test.buffer, test.delay, test.audioOnly);
    EXPECT_EQ(plan.sets, test.sets) << test.name;
    EXPECT_NEAR(plan.bufferSeconds, test.seconds, 1e-9) << test.name;
    if (test.line) {
      EXPECT_EQ(log.Count(test.line), 1) << test.name;
    } else {
      EXPECT_TRUE(log.Lines().empty()) << test.name;
    }
  }
}

}  // namespace
