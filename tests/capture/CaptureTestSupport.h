// Shared pieces of the capture tests: a scripted capture device that counts the frames it lends
// and gets back, frame records over test pictures, and a fixture that puts the capture front into
// a known state and back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "capture/CaptureDevice.h"
#include "capture/CaptureFrameSet.h"
#include "capture/CaptureInput.h"

// A device that lends its buffers (or not, as built). Each lent picture is a buffer of its own;
// ReleaseFrame records which came back and how often.
class ScriptedDevice : public CCapDev {
 public:
  explicit ScriptedDevice(bool lends) : lends_(lends) {}
  ~ScriptedDevice() override;

  int FramesNeedRelease() override { return lends_ ? 1 : 0; }
  int Reserved11() override { return reserved11; }
  void ReleaseFrame(CapFrame* frame) override;

  // A frame record over a new lent picture (pack UYVY), 3D mode as given.
  void Lend(CapFrame* frame, int mode3d = 0);
  // Pictures lent and not yet given back; pictures given back more than once.
  int Outstanding();
  int DoubleReleases();
  int Releases();

  int reserved11 = 0;

 private:
  bool lends_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>*> pictures_;
  std::map<const uint8_t*, int> lent_;  // picture -> times lent minus times given back
  int releases_ = 0;
  int doubleReleases_ = 0;
};

// The format of the test pictures.
VideoFrameFormat TestFormat(uint32_t bits, int mode3d = 0);
// A planar picture of the format filled with a pattern of the seed.
void FillPlanarPicture(CapFrame* frame, const VideoFrameFormat& format, int seed);
// A smooth 12-bit 4:2:2 ramp of the format that the coder keeps well within its plan.
void FillSmoothPicture(CapFrame* frame, const VideoFrameFormat& format);
// True when the planes of both frames hold the same samples over the format's size.
bool SamePlanes(const CVideoFrame& a, const CVideoFrame& b);

// The capture front enabled for a device, with a pool of sets ready for it; everything goes
// back to its load values afterwards.
class CaptureFrontTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Lending device: count sets; converting device: count sets of the format.
  void Open(ScriptedDevice* device, unsigned count, const VideoFrameFormat& format = TestFormat(12));

  CInput& input() { return *CaptureInput(); }
};
