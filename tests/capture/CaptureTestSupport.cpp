/*
 * Lends numbered test pictures from a scripted device, fills and compares planar frames, and opens
 * and resets the capture front around a test. Lend and ReleaseFrame share a count for each
 * picture, keyed by its buffer address, from which a test can tell frames still out from frames
 * returned too often. The fixture's Open and TearDown work on process-wide state, so what one test
 * changes must be put back before the next.
 */
#include "CaptureTestSupport.h"

#include <cstring>

#include "capture/CaptureFront.h"
#include "capture/FrameSetPool.h"
#include "control/AppState.h"
#include "framework/system/SystemSync.h"
#include "frames/CapFrame.h"

// Pictures are freed only here, not on release. A buffer address therefore stays unique for the
// device's lifetime, and a second release can't be mistaken for that of a newer picture.
ScriptedDevice::~ScriptedDevice() {
  for (std::vector<uint8_t>* picture : pictures_) delete picture;
}

// Counts every call, then looks the picture up by its luma pointer. An unknown picture, or one
// whose count is already 0, is a double release and leaves the count alone: one Lend and two
// releases give Releases 2, DoubleReleases 1, Outstanding 0.
void ScriptedDevice::ReleaseFrame(CapFrame* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  releases_ += 1;
  auto it = lent_.find(frame->planeY);
  if (it == lent_.end() || it->second <= 0) {
    doubleReleases_ += 1;
    return;
  }
  it->second -= 1;
}

void ScriptedDevice::Lend(CapFrame* frame, int mode3d) {
  const VideoFrameFormat format = TestFormat(8, mode3d);
  std::lock_guard<std::mutex> lock(mutex_);
  // Each picture is filled with its own index, 0 for the first and 1 for the second, wrapping
  // after 255. At 64x16 it takes 64 * 2 * 16 = 2048 bytes.
  auto* picture = new std::vector<uint8_t>(size_t(format.width) * 2 * format.height, uint8_t(pictures_.size()));
  pictures_.push_back(picture);
  CVideoFrame::Wrap(frame, format, kVideoPackUYVY, picture->data(), int32_t(format.width * 2),
                    int32_t(format.width * 2), picture, 0);
  lent_[picture->data()] += 1;
}

int ScriptedDevice::Outstanding() {
  std::lock_guard<std::mutex> lock(mutex_);
  int outstanding = 0;
  for (const auto& [picture, count] : lent_) outstanding += count;
  return outstanding;
}

int ScriptedDevice::DoubleReleases() {
  std::lock_guard<std::mutex> lock(mutex_);
  return doubleReleases_;
}

int ScriptedDevice::Releases() {
  std::lock_guard<std::mutex> lock(mutex_);
  return releases_;
}

VideoFrameFormat TestFormat(uint32_t bits, int mode3d) {
  VideoFrameFormat format;
  format.width = 64;
  format.height = 16;
  format.sampling = 1;
  format.bits = bits;
  format.rate = 25000;
  format.mode3d = mode3d;
  format.range = 1;
  return format;
}

// The multipliers differ by plane, row and column, so swapped planes or shifted rows change the
// samples. Seed 1, row 2, x 3 gives luma 131 + 34 + 15 = 180; the mask keeps samples within 0 to
// 4095.
void FillPlanarPicture(CapFrame* frame, const VideoFrameFormat& format, int seed) {
  ASSERT_TRUE(frame->AllocPlanar(format, false));
  const uint64_t chromaWidth = format.width / 2;
  for (uint32_t row = 0; row < format.height; ++row) {
    auto* y = reinterpret_cast<uint16_t*>(frame->planeY + row * frame->stride);
    auto* u = reinterpret_cast<uint16_t*>(frame->planeU + row * frame->chromaStride);
    auto* v = reinterpret_cast<uint16_t*>(frame->planeV + row * frame->chromaStride);
    for (uint32_t x = 0; x < format.width; ++x) y[x] = uint16_t((seed * 131 + row * 17 + x * 5) & 0xFFF);
    for (uint64_t x = 0; x < chromaWidth; ++x) {
      u[x] = uint16_t((seed * 7 + row * 3 + x) & 0xFFF);
      v[x] = uint16_t((seed * 11 + row + x * 9) & 0xFFF);
    }
  }
}

// A smooth 12-bit 4:2:2 ramp that the coder keeps well within its plan.
void FillSmoothPicture(CapFrame* frame, const VideoFrameFormat& format) {
  // A failed assertion leaves only this function; the calling test runs on.
  ASSERT_TRUE(frame->AllocPlanar(format, false));
  for (uint32_t row = 0; row < format.height; ++row) {
    auto* y = reinterpret_cast<uint16_t*>(frame->planeY + row * frame->stride);
    auto* u = reinterpret_cast<uint16_t*>(frame->planeU + row * frame->chromaStride);
    auto* v = reinterpret_cast<uint16_t*>(frame->planeV + row * frame->chromaStride);
    // Over 64x16 luma only climbs from 1600 to 1608.
    for (uint32_t x = 0; x < format.width; ++x) y[x] = uint16_t(1600 + x / 8 + row / 8);
    for (uint32_t x = 0; x < format.width / 2; ++x) {
      u[x] = uint16_t(2000 + x / 8);
      v[x] = uint16_t(2100 - row / 8);
    }
  }
}

// Compares row by row because the two frames may have different strides; padding after a row is
// ignored. Samples are taken as 2 bytes, with chroma at half width and full height.
bool SamePlanes(const CVideoFrame& a, const CVideoFrame& b) {
  const VideoFrameFormat& format = a.format;
  if (format.width != b.format.width || format.height != b.format.height) return false;
  const size_t lumaBytes = size_t(format.width) * 2;
  const size_t chromaBytes = lumaBytes / 2;
  for (uint32_t row = 0; row < format.height; ++row) {
    if (memcmp(a.planeY + row * a.stride, b.planeY + row * b.stride, lumaBytes) != 0) return false;
    if (memcmp(a.planeU + row * a.chromaStride, b.planeU + row * b.chromaStride, chromaBytes) != 0) return false;
    if (memcmp(a.planeV + row * a.chromaStride, b.planeV + row * b.chromaStride, chromaBytes) != 0) return false;
  }
  return true;
}

// The device is made current before the front opens, and capture is enabled last, once the sets
// are ready. If the pool yields fewer sets than asked for, the assertion returns with capture
// still off.
void CaptureFrontTest::Open(ScriptedDevice* device, unsigned count, const VideoFrameFormat& format) {
  CapSetCurrentDevice(device);
  CaptureFrontOnDeviceOpen();
  CaptureFrontOnEncoderOpen();
  if (device->FramesNeedRelease()) {
    ASSERT_EQ(CapFrameSetsPrepareLent(count), count);
  } else {
    ASSERT_EQ(CapFrameSetsAllocate(count, format), count);
  }
  CapSetCaptureEnabled(1);
}

void CaptureFrontTest::TearDown() {
  // The test's device may be gone already: nothing is given back to it.
  CapSetCaptureEnabled(0);
  CapSetCurrentDevice(nullptr);
  CapFrameSetsClose();
  CaptureFrontState& state = CaptureFront();
  state.decimation.store(0);
  state.dolbyMode.store(0);
  state.restartOnSyncLoss.store(1);
  state.audioDelay.store(1);
  state.signalLost.store(0);
  state.holdFlag.store(0);
  state.meters.Clear();
  // An event left signalled would let a later wait return at once.
  ResetEvent(state.frameEvent);
  CaptureSetClock(nullptr);
  g_AudioVideoCheck.store(0);
  Offline.store(0);
  EnableNetworkSend.store(1);
  Need_Restart_Fast.store(0);
}
