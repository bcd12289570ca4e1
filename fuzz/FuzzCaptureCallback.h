// The capture callback of the fuzz programs that drive one capture device alone: the device takes
// its one frame set, and the rest of the interface answers as an encoder with nothing queued. A
// program adds what it does with the sets it is given back (PutFrameSet) and with the sound
// (OnAudioData).
#pragma once

#include <cstdint>

#include "capture/CaptureCallback.h"
#include "frames/CapFrame.h"

class CCapDev;

class FuzzCaptureCallback : public CCapCallBack {
 public:
  FuzzCaptureCallback(unsigned videoBuffers, int streaming) : videoBuffers_(videoBuffers), streaming_(streaming) {}

  CCapDev* device = nullptr;  // gets the lent frames back
  CapFrameSet set;

  int OnVideoFrame(CapFrame*, CapFrame*, double) override { return 0; }
  int OnCaptionData(const uint8_t*, double) override { return 0; }
  CapFrameSet* GetFreeFrameSet() override { return &set; }
  void OnEvent(int) override {}
  unsigned GetVideoBufferCount() override { return videoBuffers_; }
  unsigned TrimVideoBuffers(unsigned n) override { return n; }
  unsigned GetQueueLength() override { return 0; }
  void FlushQueuedBuffers() override {}
  int IsStreaming() override { return streaming_; }
  int RestartOnSyncLoss() override { return 0; }
  void ShowPanelText(const char*) override {}

 private:
  unsigned videoBuffers_;
  int streaming_;
};
