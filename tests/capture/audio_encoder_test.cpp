// The audio encoder driven as the capture front and the video thread drive it, its packets caught
// at the send seam; what it codes is read back by independent decoders (ffprobe/ffmpeg, libspeex).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "AudioTestSupport.h"
#include "capture/audio/AudioCodecRules.h"
#include "capture/audio/AudioEncoder.h"
#include "capture/chain/EncoderThreadRules.h"
#include "common/ChildProcess.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/SoundDecoding.h"
#include "common/TempDir.h"
#include "control/AppState.h"
#include "framework/system/SystemApi.h"
#include "framework/xml/Profile.h"

namespace {

struct RuleCase {
  int codec, channels, rate, lowRate, targetKbps, packetSize;
  int codedChannels, frameSamples, packetType, bitrate;
};

TEST(AudioCodecRules, FiguresFollowTheCodecAndTheStream) {
  const RuleCase cases[] = {
      // AAC: 5000 kbps x 5120 / 100 / 2 = 128000 per channel.
      {kAudioCodecAac, 2, 48000, 0, 5000, 1391, 2, 1024, 0xB1, 256000},
      // The low-rate flag: 5000 x 2048 / 100 / 2 = 51200 per channel.
      {kAudioCodecAac, 2, 48000, 1, 5000, 1391, 2, 1024, 0xB1, 102400},
      // Limits: a small target takes the lower one, a large one the upper.
      {kAudioCodecAac, 2, 44100, 0, 1000, 1391, 2, 1024, 0xA1, 128000},
      {kAudioCodecAac, 2, 44100, 0, 50000, 1391, 2, 1024, 0xA1, 512000},
      // Three channels code two; ten, twelve and fourteen have no layout and code eight.
      {kAudioCodecAac, 3, 48000, 0, 5000, 1391, 2, 1024, 0xB1, 256000},
      {kAudioCodecAac, 1, 48000, 0, 5000, 1391, 1, 1024, 0xB1, 256000},
      {kAudioCodecAac, 12, 48000, 0, 20000, 1391, 8, 1024, 0xB1, 8 * 128000},
      // Sixteen channels at 160000 each would not fit ADTS frames: 127983 each.
      {kAudioCodecAac, 20, 48000, 0, 50000, 1391, 16, 1024, 0xB1, 16 * 127983},
      {kAudioCodecAac, 8, 48000, 0, 50000, 1391, 8, 1024, 0xB1, 8 * 255966},
      {kAudioCodecGsm, 2, 8000, 0, 5000, 1391, 1, 160, 0xA0, 13200},
      {kAudioCodecGsm, 1, 48000, 1, 5000, 1391, 1, 640, 0xB2, 19800},
      {kAudioCodecSpeex, 2, 32000, 0, 5000, 1391, 1, 640, 0xA3, 37000},
      {kAudioCodecSpeex, 1, 48000, 1, 5000, 1391, 1, 640, 0xB3, 12000},
      {kAudioCodecPcm, 2, 48000, 0, 5000, 1391, 2, 347, 0xB4, 1536000},
      {kAudioCodecPcm, 3, 44100, 0, 5000, 1391, 3, 231, 0xA4, 2116800},
      {kAudioCodecPcm, 0, 48000, 0, 5000, 1391, 0, 0, 0xB4, 0},
      {4, 2, 48000, 0, 5000, 1391, 0, 0, 0, 0},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "codec " << c.codec << " channels " << c.channels << " rate " << c.rate
                                    << " low " << c.lowRate << " kbps " << c.targetKbps);
    const int coded = AudioCodedChannels(c.codec, c.channels);
    EXPECT_EQ(coded, c.codedChannels);
    if (coded > 0) {
      EXPECT_EQ(AudioFrameSamples(c.codec, c.lowRate, coded, c.packetSize), c.frameSamples);
    }
    EXPECT_EQ(AudioPacketType(c.codec, c.lowRate, c.rate), c.packetType);
    EXPECT_EQ(AudioBitrate(c.codec, c.channels, c.rate, c.lowRate, c.targetKbps), c.bitrate);
  }
}

TEST(AudioCodecRules, LowRateBandwidthIsCappedByThePerChannelRate) {
  AudioSettings settings;
  settings.rate = 48000;
  settings.targetKbps = 5000;
  EXPECT_EQ(AacBandwidth(settings, AacPerChannelRate(settings, 2)), 24000);
  settings.lowRate = 1;
  ASSERT_EQ(AacPerChannelRate(settings, 2), 51200);
  EXPECT_EQ(AacBandwidth(settings, 51200), 19200);
}

TEST(AudioCodecRules, DelayAndChannelLimits) {
  EXPECT_DOUBLE_EQ(AudioDelaySeconds(kAudioCodecAac, 2, 48000, 0, 5000), 4096.0 / 48000);
  EXPECT_EQ(AudioDelaySeconds(kAudioCodecAac, 0, 48000, 0, 5000), 0.0);
  EXPECT_EQ(AudioDelaySeconds(kAudioCodecPcm, 2, 48000, 0, 5000), 0.0);
  EXPECT_EQ(AudioCodecMaxChannels(kAudioCodecAac), 16);
  EXPECT_EQ(AudioCodecMaxChannels(kAudioCodecPcm), 16);
  EXPECT_EQ(AudioCodecMaxChannels(kAudioCodecGsm), 1);
  EXPECT_EQ(AudioCodecMaxChannels(kAudioCodecSpeex), 1);
  EXPECT_EQ(AudioCodecMaxChannels(7), 0);
}

TEST(AudioCodecRules, CustomAacRateReplacesTheTargetsShareWithinItsLimits) {
  MemoryProfile store;
  g_ProfSect.Attach(&store, "KV_HD_ENCODER", nullptr);
  g_ProfSect.SetInt("AAC_custom", 300);
  EXPECT_EQ(AudioBitrate(kAudioCodecAac, 2, 48000, 0, 5000), 2 * 256000);
  g_ProfSect.SetInt("AAC_custom", 10);
  EXPECT_EQ(AudioBitrate(kAudioCodecAac, 2, 48000, 1, 5000), 2 * 15000);
  g_ProfSect.SetInt("AAC_custom", 100);
  EXPECT_EQ(AudioBitrate(kAudioCodecAac, 2, 48000, 1, 5000), 2 * 102400);
  g_ProfSect.Attach(nullptr, nullptr, nullptr);
}

// A start time far enough ahead that the encoder's own horizon never reaches it: only the
// test's AudioEncodeUpTo lets blocks be coded.
double FutureStart() { return GetExactTimeSeconds() + 100.0; }

TEST_F(AudioEncoderTest, PcmPacketsCarryTheSamplesWithTheChannelHeaderAndFrameStamps) {
  ASSERT_EQ(Open(kAudioCodecPcm, 2, 48000), 0);
  EXPECT_EQ(GetAudioCodecBitrate(), 1536000);
  const double start = FutureStart();
  AudioSetTimeBase(-start);
  const std::vector<int16_t> sound = SineSound(347 * 20, 2, 48000, 1000, 8000, true);
  const std::vector<SentAudioPacket> packets = Code(sound, 2, start, start + 10);
  ASSERT_EQ(packets.size(), 20u);
  for (size_t k = 0; k < packets.size(); ++k) {
    EXPECT_EQ(packets[k].type, 0xB4);
    ASSERT_EQ(packets[k].bytes.size(), 1u + 347 * 2 * 2);
    EXPECT_EQ(packets[k].bytes[0], 1);
    EXPECT_EQ(packets[k].stamp, uint32_t(std::lround(k * 347 * 1000.0 / 48000)));
  }
  const std::string payload = JoinPayloads(packets, 1);
  ASSERT_EQ(payload.size(), sound.size() * 2);
  EXPECT_EQ(std::memcmp(payload.data(), sound.data(), payload.size()), 0);
}

struct ChannelCase {
  int inputChannels, codedChannels;
  std::vector<int16_t> input;     // one sample frame
  std::vector<int16_t> expected;  // the coded frame
};

TEST_F(AudioEncoderTest, InputChannelsMeetTheCodedChannels) {
  const ChannelCase cases[] = {
      {2, 1, {1000, -3001}, {-1001}},          // mono is the mean of the first two
      {3, 2, {10, 20, 30}, {10, 20}},          // the extra channel is dropped
      {2, 4, {10, 20}, {10, 20, 0, 0}},        // missing channels are silent
      {3, 3, {-5, 6, 7}, {-5, 6, 7}},
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inputChannels << " into " << c.codedChannels);
    ASSERT_EQ(Open(kAudioCodecPcm, c.codedChannels, 48000, 0, 5000, 1 + 2 * c.codedChannels * 8), 0);
    ASSERT_EQ(GetAudioChannels(), c.codedChannels);
    const double start = FutureStart();
    AudioSetTimeBase(-start);
    std::vector<int16_t> sound;
    for (int i = 0; i < 8; ++i) sound.insert(sound.end(), c.input.begin(), c.input.end());
    const std::vector<SentAudioPacket> packets = Code(sound, c.inputChannels, start, start + 1);
    ASSERT_EQ(packets.size(), 1u);
    const std::string payload = JoinPayloads(packets, 1);
    ASSERT_EQ(payload.size(), 8 * c.expected.size() * 2);
    std::vector<int16_t> coded(payload.size() / 2);
    std::memcpy(coded.data(), payload.data(), payload.size());
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(std::vector<int16_t>(coded.begin() + long(i * c.expected.size()),
                                     coded.begin() + long((i + 1) * c.expected.size())),
                c.expected);
    }
  }
}

TEST_F(AudioEncoderTest, NothingIsCodedBeforeTheTimeBase) {
  ASSERT_EQ(Open(kAudioCodecPcm, 1, 48000, 0, 5000, 201), 0);
  const double start = FutureStart();
  const std::vector<int16_t> sound = SineSound(100 * 10, 1, 48000, 440, 1000);
  EXPECT_TRUE(Code(sound, 1, start, start + 10).empty());
  EXPECT_EQ(AudioQueuedSamples(), 1000);
  EXPECT_DOUBLE_EQ(AudioQueueTime(), start);
  AudioSetTimeBase(0);
  AudioEncodeUpTo(start + 20);
  AudioWaitCaughtUp();
  EXPECT_EQ(TakeSentAudio().size(), 10u);
  EXPECT_EQ(AudioQueuedSamples(), 0);
  EXPECT_EQ(AudioQueueTime(), 0.0);
}

TEST_F(AudioEncoderTest, OnlyBlocksBeforeTheHorizonAreCoded) {
  ASSERT_EQ(Open(kAudioCodecPcm, 1, 48000, 0, 5000, 201), 0);
  const double start = FutureStart();
  AudioSetTimeBase(-start);
  const std::vector<int16_t> sound = SineSound(100 * 10, 1, 48000, 440, 1000);
  // Blocks start every 100 / 48000 s; those starting before the fourth are due.
  const std::vector<SentAudioPacket> packets = Code(sound, 1, start, start + 3 * 100 / 48000.0 + 1e-6);
  EXPECT_EQ(packets.size(), 4u);
  EXPECT_EQ(AudioQueuedSamples(), 600);
  EXPECT_DOUBLE_EQ(AudioHorizonTime(), start + 3 * 100 / 48000.0 + 1e-6);
}

// Stamps below zero are sent as 0 and every stamp lies after the one before: a decoder joins the
// pieces of a packet by their stamp, and two packets on one stamp would read as one.
TEST_F(AudioEncoderTest, StampsBelowZeroAreSentAsZeroAndAlwaysIncrease) {
  ASSERT_EQ(Open(kAudioCodecPcm, 1, 48000, 0, 5000, 201), 0);
  const double start = FutureStart();
  AudioSetTimeBase(-start - 0.01);  // the first 10 ms stamp below zero
  const std::vector<SentAudioPacket> first = Code(SineSound(100 * 10, 1, 48000, 440, 1000), 1, start, start + 1);
  ASSERT_EQ(first.size(), 10u);
  // Blocks every 2.08 ms from -10 ms: below zero five times, then 0.4, 2.5, 4.6, 6.7 and 8.75 ms.
  const uint32_t expected[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (size_t k = 0; k < first.size(); ++k) EXPECT_EQ(first[k].stamp, expected[k]) << "packet " << k;
  EXPECT_EQ(first[9].stamp, uint32_t(std::lround((900 / 48000.0 - 0.01) * 1000)));
  // Sound stamped earlier than what was sent goes just after the last stamp.
  const std::vector<SentAudioPacket> later = Code(SineSound(100, 1, 48000, 440, 1000), 1, start - 0.5, start + 1);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].stamp, first[9].stamp + 1);
}

// On epoch time (and on a time-sync master's clock) the stamps lie far past 2^32 ms: the sound
// takes the 32-bit stamps the pictures take at the same time, and runs on across the wrap.
TEST_F(AudioEncoderTest, StampsOnEpochTimeRunOnThePictureStampsCircleAcrossTheWrap) {
  struct EpochStampCase {
    const char* name;
    double wrapAheadMs;  // the first packet's stamp lies this far before the wrap; < 0: epoch time
  };
  const EpochStampCase cases[] = {{"epoch time", -1}, {"ten ms before the wrap", 10}};
  for (const EpochStampCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Open(kAudioCodecPcm, 1, 48000, 0, 5000, 201), 0);
    const double start = FutureStart();
    // The time base that puts the first sample at 2^32 ms minus the lead (the wrap case), else 0.
    const double offset = c.wrapAheadMs < 0 ? 0.0 : (4294967296.0 - c.wrapAheadMs) / 1000.0 - start;
    AudioSetTimeBase(offset);
    const std::vector<SentAudioPacket> packets = Code(SineSound(100 * 10, 1, 48000, 440, 1000), 1, start, start + 1);
    ASSERT_EQ(packets.size(), 10u);
    for (size_t k = 0; k < packets.size(); ++k) {
      EXPECT_EQ(packets[k].stamp, NextFrameStamp(offset, start + double(k) * 100 / 48000.0, false, 0)) << "packet " << k;
      if (k > 0) {
        EXPECT_GT(int32_t(packets[k].stamp - packets[k - 1].stamp), 0) << "packet " << k;
      }
    }
    if (c.wrapAheadMs > 0) {
      EXPECT_LT(packets.back().stamp, packets.front().stamp);
    }
    StopAudioEncoder();
  }
}

TEST_F(AudioEncoderTest, AFullStoreTakesWhatFitsAndCountsTheRest) {
  // 0.01 s at 48000 Hz is 480 samples: 4 blocks of 100, plus the 10 spare ones.
  ASSERT_EQ(Open(kAudioCodecPcm, 1, 48000, 0, 5000, 201, 0.01), 0);
  const std::vector<int16_t> sound = SineSound(2000, 1, 48000, 440, 1000);
  EXPECT_EQ(PushAudioSamples(sound.data(), 1, 2, 2000, FutureStart()), 1400);
  EXPECT_EQ(AudioQueuedSamples(), 1400);
}

TEST_F(AudioEncoderTest, SetUpRefusesUnknownCodecsAndTakesNothingWithoutChannels) {
  EXPECT_EQ(Open(9, 2, 48000), -1);
  EXPECT_EQ(Open(kAudioCodecPcm, 0, 48000), 0);
  const std::vector<int16_t> sound(200);
  EXPECT_EQ(PushAudioSamples(sound.data(), 2, 2, 100, FutureStart()), 0);
  EXPECT_STREQ(CurrentAudioCodecName(), "PCM");
  StopAudioEncoder();
  EXPECT_EQ(PushAudioSamples(sound.data(), 2, 2, 100, FutureStart()), 0);
}

// Zero crossings per second / 2 and the level in dB below full scale of decoded mono sound.
struct ToneMeasure {
  double frequency;
  double levelDb;
};

ToneMeasure MeasureTone(const std::vector<int16_t>& samples, int channels, int rate, size_t skipFrames) {
  int crossings = 0;
  double energy = 0;
  size_t count = 0;
  int16_t previous = 0;
  for (size_t i = skipFrames; i < samples.size() / size_t(channels); ++i) {
    const int16_t value = samples[i * size_t(channels)];
    if (count > 0 && (previous < 0) != (value < 0)) ++crossings;
    previous = value;
    energy += double(value) * value;
    ++count;
  }
  const double seconds = double(count) / rate;
  return {crossings / 2.0 / seconds, 10 * std::log10(energy / double(count) / (32768.0 * 32768.0))};
}

// The level of a sine of the amplitude, in dB below full scale.
double SineLevelDb(double amplitude) { return 20 * std::log10(amplitude / 32768.0 / std::sqrt(2.0)); }

struct AacCase {
  int channels;
  const char* layoutWord;  // what ffprobe prints for the layout
};

TEST_F(AudioEncoderTest, AacIsReadByAnIndependentDecoderAsMainProfileAdts) {
  TempDir folder;
  const AacCase cases[] = {{1, "mono"}, {2, "stereo"}, {6, "6.0"}, {16, "hexadecagonal"}};
  for (const AacCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels");
    ASSERT_EQ(Open(kAudioCodecAac, c.channels, 48000, 0, 20000, 1391, 1.0), 0);
    const double start = FutureStart();
    AudioSetTimeBase(1.0 - start);
    const std::vector<int16_t> sound = SineSound(24000, c.channels, 48000, 1000, 10000);
    const std::vector<SentAudioPacket> packets = Code(sound, c.channels, start, start + 10);
    ASSERT_FALSE(packets.empty());
    for (const SentAudioPacket& packet : packets) {
      EXPECT_EQ(packet.type, 0xB1);
      EXPECT_LE(packet.bytes.size(), 1391u);
    }
    // The first output comes with the second frame in; its first decoded sample is the
    // encoder's priming, 1024 samples before the first sound: 1000 ms - 21.33 ms.
    EXPECT_EQ(packets[0].stamp, 979u);
    for (size_t k = 1; k < packets.size(); ++k) EXPECT_GE(packets[k].stamp, packets[k - 1].stamp);
    const std::string adts = folder.File("tone" + std::to_string(c.channels) + ".aac");
    ASSERT_TRUE(WriteWholeFile(adts, JoinPayloads(packets, 0)));
    const ChildResult probe = RunProgram(folder.Path(), {"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                                         "stream=profile,sample_rate,channels", "-of", "csv=p=0", adts});
    ASSERT_TRUE(probe.exited && probe.status == 0) << probe.output;
    EXPECT_EQ(probe.output, "Main,48000," + std::to_string(c.channels) + "\n");
    std::vector<int16_t> decoded;
    std::string error;
    ASSERT_TRUE(DecodeWithFfmpeg(folder.Path(), adts, "", &decoded, &error)) << error;
    const ToneMeasure tone = MeasureTone(decoded, c.channels, 48000, 4096);
    EXPECT_NEAR(tone.frequency, 1000, 20);
    EXPECT_NEAR(tone.levelDb, SineLevelDb(10000), 1.0);
  }
}

TEST_F(AudioEncoderTest, GsmFramesAreReadByAnIndependentDecoderAndPacketsHoldHalfTheBuffer) {
  ASSERT_EQ(Open(kAudioCodecGsm, 1, 8000, 0, 5000, 1391, 0.2), 0);
  EXPECT_EQ(GetAudioCodecBitrate(), 13200);
  const double start = FutureStart();
  AudioSetTimeBase(-start);
  // The store holds 0.2 s and ten blocks more: the sound goes in 0.2 s at a time. Half of 0.2 s is
  // five 20 ms frames of 33 bytes.
  const std::vector<SentAudioPacket> packets =
      Code(SineSound(8000, 1, 8000, 500, 8000), 1, start, start + 10, 1600);
  ASSERT_EQ(packets.size(), 10u);
  for (size_t k = 0; k < packets.size(); ++k) {
    EXPECT_EQ(packets[k].type, 0xA0);
    EXPECT_EQ(packets[k].bytes.size(), 5u * 33);
    EXPECT_EQ(packets[k].stamp, uint32_t(k * 100));
  }
  TempDir folder;
  const std::string gsm = folder.File("tone.gsm");
  ASSERT_TRUE(WriteWholeFile(gsm, JoinPayloads(packets, 0)));
  std::vector<int16_t> decoded;
  std::string error;
  ASSERT_TRUE(DecodeWithFfmpeg(folder.Path(), gsm, "gsm", &decoded, &error)) << error;
  EXPECT_EQ(decoded.size(), 8000u);
  const ToneMeasure tone = MeasureTone(decoded, 1, 8000, 800);
  EXPECT_NEAR(tone.frequency, 500, 10);
  EXPECT_NEAR(tone.levelDb, SineLevelDb(8000), 2.0);
}

TEST_F(AudioEncoderTest, SpeexPacketsCountTheirFramesAndHoldAtMost250) {
  // A buffer long enough that only the frame count ends a packet.
  ASSERT_EQ(Open(kAudioCodecSpeex, 2, 32000, 0, 5000, 60000, 30.0), 0);
  const double start = FutureStart();
  AudioSetTimeBase(-start);
  const int frames = 640 * 300;
  const std::vector<SentAudioPacket> packets = Code(SineSound(frames, 2, 32000, 1600, 8000), 2, start, start + 100);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].bytes[0], 250);
  EXPECT_EQ(packets[1].bytes[0], 50);
  EXPECT_EQ(packets[1].stamp, 250u * 20);

  // libspeex's own decoder reads every frame back (constant bit rate: the payload splits into
  // equal frames); the tone comes out at 1600 Hz in the coded rate of 8000 Hz.
  SpeexPacketDecoder decoder;
  std::vector<int16_t> decoded;
  for (const SentAudioPacket& packet : packets) {
    EXPECT_EQ(packet.type, 0xA3);
    ASSERT_TRUE(decoder.Decode(packet.bytes.data(), packet.bytes.size(), &decoded));
  }
  ASSERT_EQ(decoded.size(), size_t(frames / 4));
  EXPECT_NEAR(MeasureTone(decoded, 1, 8000, 800).frequency, 1600, 16);
}

// Run in a fresh process (the death-test child runs this test alone), so that the encoder's
// thread is started there and the process's own at-exit handler meets it.
TEST(AudioEncoderExitDeathTest, ExitWhileSoundArrivesEndsTheThreadAndStillRefusesSound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallAudioCapture();
        PacketPayloadSize.store(1391);
        if (SetUpAudioEncoder(kAudioCodecAac, 2, 48000, 0, 5000, 1.0) != 0) _exit(2);
        AudioSetTimeBase(0);
        // Pushes sound already due, as a capture callback would, until the process ends.
        std::thread([] {
          const std::vector<int16_t> sound = SineSound(480, 2, 48000, 1000, 1000);
          for (double time = GetExactTimeSeconds() - 2;; time += 0.01) {
            PushAudioSamples(sound.data(), 2, 2, 480, time);
            AudioEncodeUpTo(time);
            AudioWaitCaughtUp();
          }
        }).detach();
        for (int wait = 0; wait < 500 && TakeSentAudio().empty(); ++wait) Sleep(10);
        std::fputs("coding\n", stderr);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "coding");
}

}  // namespace
