// The frame scaler shared by slice threads, as the encoder uses it: each thread scales its own
// view, then one thread fixes the seams; the result is the one of the same views in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "frames/FrameScaler.h"
#include "frames/VideoFrame.h"

namespace {

VideoFrameFormat ScalerMtFormat(uint32_t width, uint32_t height, int sampling, bool interlaced) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.sampling = sampling;
  format.bits = 12;
  format.interlaced = interlaced;
  return format;
}

// The destructor releases the buffer, so a frame is also freed when a failed ASSERT leaves the
// test early.
struct OwnedFrame : CVideoFrame {
  ~OwnedFrame() { FreeBuffer(); }
};

void FillRandom(CVideoFrame& frame, uint32_t seed) {
  std::mt19937 random(seed);
  auto* bytes = static_cast<uint8_t*>(frame.buffer);
  // The loop covers the whole buffer in two-byte steps with values of at most 4095, the 12-bit
  // maximum; `i + 1 < frame.bufferSize` keeps the last copy inside a buffer of odd size.
  for (uint64_t i = 0; i + 1 < frame.bufferSize; i += 2) {
    const uint16_t sample = uint16_t(random() & 4095);
    memcpy(bytes + i, &sample, 2);
  }
}

TEST(FrameScalerOnThreads, SlicesOnTheirOwnThreadsGiveTheSequentialResult) {
  for (bool interlaced : {false, true}) {
    const VideoFrameFormat source = ScalerMtFormat(720, 480, 1, interlaced);
    const VideoFrameFormat target = ScalerMtFormat(1280, 720, 0, interlaced);
    CScaleFrame scaler;
    ASSERT_TRUE(scaler.Init(source, target, true));
    OwnedFrame in;
    ASSERT_TRUE(in.AllocPlanar(source, false));
    FillRandom(in, 1);
    CVideoFrameView views[8];
    const int count = CVideoFrame::SplitSlices(in, views, 8, 2);
    OwnedFrame sequential;
    OwnedFrame threaded;
    ASSERT_TRUE(sequential.AllocPlanar(target, true));
    ASSERT_TRUE(threaded.AllocPlanar(target, true));
    for (int i = 0; i < count; ++i) scaler.Scale(views[i], sequential);
    for (int i = 0; i < count; ++i) scaler.FixSliceSeams(views[i], sequential);
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop variable moves on while the thread runs. The rest
    // is captured by reference, which holds since the threads are joined before these locals go
    // out of scope.
    for (int i = 0; i < count; ++i) threads.emplace_back([&, i] { scaler.Scale(views[i], threaded); });
    // The joins come before the first seam fix, so no thread is still writing the target when the
    // seams are computed.
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < count; ++i) scaler.FixSliceSeams(views[i], threaded);
    EXPECT_EQ(memcmp(sequential.buffer, threaded.buffer, size_t(target.BufferSize())), 0)
        << (interlaced ? "interlaced" : "progressive");
  }
}

}  // namespace
