// A video encoder fed by the capture front: the settings in memory, the encoder's slices
// created and the front open for a device, with one smooth picture queued as every frame.
#pragma once

#include <cstdint>

#include "CaptureTestSupport.h"
#include "capture/video/VideoEncoder.h"
#include "common/MemoryProfile.h"

class EncoderPictureTest : public CaptureFrontTest {
 protected:
  // Pictures of width x height at 10000 kbps, one second of buffer, 1400-byte packets.
  void SetUpPictures(uint32_t width, uint32_t height);
  void TearDown() override;
  // Queues the picture as frame set number frame and encodes it: the frame's packet count.
  int EncodeQueuedPicture(int frame);

  MemoryProfile store_;
  CVideoEncoder encoder_;
  ScriptedDevice device_{false};
  VideoFrameFormat format_;
  CapFrame picture_;
};
