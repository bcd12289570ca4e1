/*
 * Runs the plug-in's sending code against the encoder's device in one process, on one thread and a
 * clock the test moves by hand. Float images are packed into a slot frame, sent, and taken by the
 * device on its next Step, which hands them to the fixture's callback for comparison with the
 * bytes that were packed. Since nothing runs in the background, each send needs a Step after it
 * before its result can be seen.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QuorvelTestSupport.h"
#include "capture/quorvel/QuorvelDriver.h"
#include "plugin/FramePack.h"
#include "plugin/Quorvel.h"

namespace {

// Turns the test clock's seconds into milliseconds, so an advance of 0.04 is 40 ms, one picture at
// 25 per second.
uint32_t QuorPluginClientClock() { return uint32_t(QuorTestNow() * 1000); }

// The plug-in's transport client and processor packer beside the encoder's Quorvel device on the
// test's prefix: host images packed into slots reach the device whole and in order, with sound.
class QuorvelPluginClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(link.Open());
    quorplug::QuorvelConfigure(nullptr, link.prefix.c_str(), QuorPluginClientClock);
    // The first call can only leave a request, so false is the right answer here; the device
    // answers it in Step, and the second call finds the acceptance.
    EXPECT_FALSE(quorplug::QuorvelConnect());
    link.device->Step();  // the device accepts the request
    ASSERT_TRUE(quorplug::QuorvelConnect());
  }
  // The plug-in's settings are reached through free functions and outlive a test, so they are
  // reset while link, whose prefix they were given, still exists.
  void TearDown() override { quorplug::QuorvelConfigure(nullptr, nullptr, nullptr); }

  // Host image n (bottom row first, as hosts count), packed into a slot frame and posted.
  std::vector<uint8_t> PostHostImage(int n, VideoPack pack) {
    std::vector<float> source(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < source.size(); ++i) source[i] = float((i * 13 + size_t(n) * 29) % 256) / 255.0f;
    std::vector<float> output(source.size());
    const quorplug::PackRect bounds{0, 0, kWidth, kHeight};
    const quorplug::PackImage in{reinterpret_cast<uint8_t*>(source.data()), kWidth * 16, bounds};
    const quorplug::PackImage out{reinterpret_cast<uint8_t*>(output.data()), kWidth * 16, bounds};
    quorplug::QuorvelFrame* frame = quorplug::QuorvelAllocVideoFrame(pack, kWidth, kHeight, 0);
    // ASSERT macros need a function that returns void, hence the check followed by an early
    // return.
    EXPECT_NE(frame, nullptr);
    if (!frame) return {};
    // Two bands, as two workers would pack them.
    const bool packed = pack == kVideoPackRGBA
                            ? quorplug::FloatCopyPackTo8b(frame, out, in, {0, 0, kWidth, 3}) &&
                                  quorplug::FloatCopyPackTo8b(frame, out, in, {0, 3, kWidth, kHeight})
                            : quorplug::FloatCopyPackTo16(frame, out, in, {0, 0, kWidth, 3}) &&
                                  quorplug::FloatCopyPackTo16(frame, out, in, {0, 3, kWidth, kHeight});
    EXPECT_TRUE(packed);
    // Copied while the frame is still held, because after the send and release its slot may be
    // reused.
    std::vector<uint8_t> picture(frame->Data(), frame->Data() + frame->Size());
    QuorTestAdvance(0.04);
    EXPECT_TRUE(quorplug::QuorvelSendNew(QuorTestNow(), frame));
    quorplug::QuorvelReleaseVideoFrame(frame);
    link.device->Step();
    return picture;
  }

  static constexpr int kWidth = 32;  // a width the encoder codes as it is (the device refuses others)
  static constexpr int kHeight = 8;
  QuorLinkFixture link;
};

TEST_F(QuorvelPluginClient, PackedHostImagesReachTheEncodersDeviceWholeAndInOrder) {
  quorplug::QuorvelSetVideoFormat(kWidth, kHeight, 25.0, false, true, 8);
  // Image 0 is posted before capture starts and is not among the deliveries; only images 1 to 4
  // are compared.
  PostHostImage(0, kVideoPackRGBA);
  link.callback->streaming = 1;  // a pack change while streaming keeps capture running
  ASSERT_EQ(link.Start(), kCapStarted);
  std::vector<std::vector<uint8_t>> posted;
  for (int n = 1; n <= 4; ++n) posted.push_back(PostHostImage(n, n == 4 ? kVideoPackA46L : kVideoPackRGBA));
  const auto deliveries = link.callback->Deliveries();
  ASSERT_EQ(deliveries.size(), posted.size());
  for (size_t i = 0; i < deliveries.size(); ++i) {
    SCOPED_TRACE(i);
    const bool last = i + 1 == deliveries.size();
    EXPECT_EQ(deliveries[i].state, 2);
    EXPECT_EQ(deliveries[i].pack, last ? kVideoPackA46L : kVideoPackRGBA);
    EXPECT_EQ(deliveries[i].width, uint32_t(kWidth));
    EXPECT_EQ(deliveries[i].height, uint32_t(kHeight));
    EXPECT_EQ(deliveries[i].picture, posted[i]);
    if (i > 0) {
      EXPECT_GT(deliveries[i].time, deliveries[i - 1].time);
    }
  }
  // A frame that was not given back by the plug-in or the device would make this count fall short.
  EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), link.device->SlotCount());
}

TEST_F(QuorvelPluginClient, BufferedSoundReachesTheDeviceInTheDescriptorsChannels) {
  quorplug::QuorvelSetVideoFormat(kWidth, kHeight, 25.0, false, true, 8);
  quorplug::QuorvelSetAudioFormat(2, 48000);
  PostHostImage(0, kVideoPackRGBA);
  ASSERT_EQ(link.Start(), kCapStarted);
  std::vector<float> samples(2 * 1920);
  // The cast to int comes before the subtraction, which would wrap in size_t. Values run from
  // -1.00 to 0.99 and are expected as -32767 to 32439, cut toward zero.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(int(i % 200) - 100) / 100.0f;
  ASSERT_EQ(quorplug::QuorvelPrebuffAudio(QuorTestNow(), samples.data(), 2, 1920, quorplug::kQuorvelFloat), 1920);
  ASSERT_TRUE(quorplug::QuorvelSendAudioBuffer());
  // Posting another picture also steps the device, which lets it take the waiting sound.
  PostHostImage(1, kVideoPackRGBA);
  const std::vector<int16_t> got = link.callback->Samples();
  ASSERT_EQ(got.size(), samples.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], int16_t(samples[i] * 32767.0f)) << i;
}

}  // namespace
