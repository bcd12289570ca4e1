// The audio encoder under its three kinds of callers at once: a capture callback pushing sound, the
// video thread raising the horizon and waiting, and chain rebuilds setting it up and stopping it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AudioTestSupport.h"
#include "capture/audio/AudioEncoder.h"
#include "framework/system/SystemApi.h"

namespace {

TEST_F(AudioEncoderTest, RebuildsWhileSoundArrivesAndTheVideoThreadPacesKeepCoding) {
  ASSERT_EQ(Open(kAudioCodecPcm, 2, 48000, 0, 5000, 1391, 0.5), 0);
  AudioSetTimeBase(0);
  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  std::thread capture([&] {
    const std::vector<int16_t> sound = SineSound(480, 2, 48000, 1000, 1000);
    while (!stop.load()) {
      pushed.fetch_add(PushAudioSamples(sound.data(), 2, 2, 480, GetExactTimeSeconds() - 0.2));
      Sleep(2);
    }
  });
  std::thread video([&] {
    while (!stop.load()) {
      AudioEncodeUpTo(GetExactTimeSeconds());
      AudioWaitCaughtUp();
      AudioQueueTime();
    }
  });
  const int codecs[] = {kAudioCodecPcm, kAudioCodecAac, kAudioCodecGsm, kAudioCodecSpeex};
  for (int round = 0; round < 12; ++round) {
    Sleep(20);
    const int codec = codecs[round % 4];
    ASSERT_EQ(Open(codec, 2, codec == kAudioCodecGsm ? 8000 : 48000, 0, 5000, 1391, 0.5), 0);
    AudioSetTimeBase(0);
  }
  Sleep(200);
  stop.store(true);
  capture.join();
  video.join();
  EXPECT_GT(pushed.load(), 0);
  EXPECT_FALSE(TakeSentAudio().empty());
}

}  // namespace
