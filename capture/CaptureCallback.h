// What a started capture device delivers into: pictures (as frame records or as whole frame
// sets), sound, captions and events. The capture front (CaptureInput.h) is the one
// implementation. Every operation may be called from the device's own thread; none blocks for
// long, and OnEvent never blocks.
#pragma once

#include <cstdint>

struct CapFrame;
struct CapFrameSet;

// OnVideoFrame results.
constexpr int kCapFrameQueued = 0;       // queued with its picture
constexpr int kCapFrameRefused = -1;     // capture not enabled
constexpr int kCapFrameNoPicture = -2;   // queued without picture (none, decimated, not converted)
constexpr int kCapFrameDropped = -3;     // no free frame set

class ICapVideoCB {
 public:
  virtual ~ICapVideoCB() = default;
  // A picture (and its right eye for a stereo format); either may be null, and a record whose
  // pack is 0 holds no picture: the frame time still reaches the encoder. A device that lends
  // its buffers keeps them until ReleaseFrame; any other may reuse them when the call returns.
  virtual int OnVideoFrame(CapFrame* frame, CapFrame* right, double time) = 0;
  // A 2-byte caption pair; returns 0.
  virtual int OnCaptionData(const uint8_t* pair, double time) = 0;
  // A free set for a device that lends its buffers, or null (capture not enabled, a device that
  // does not lend, or none free: the frame is dropped).
  virtual CapFrameSet* GetFreeFrameSet() = 0;
  // Gives back a set taken with GetFreeFrameSet, filled (state 0, 2) or untouched (state -1).
  virtual void PutFrameSet(CapFrameSet* set) = 0;
};

class ICapAudioCB {
 public:
  virtual ~ICapAudioCB() = default;
  // Interleaved signed 16-bit samples; returns the bytes accepted (channels x frames x 2), 0
  // when not accepted.
  virtual int OnAudioData(const int16_t* samples, int channels, int frames, double time) = 0;
};

class ICapEventCB {
 public:
  virtual ~ICapEventCB() = default;
  // A kCapEvent code of CaptureDevice.h.
  virtual void OnEvent(int event) = 0;
};

class CCapCallBack : public ICapVideoCB, public ICapAudioCB, public ICapEventCB {
 public:
  // Frame sets in use (6 to 300).
  virtual unsigned GetVideoBufferCount() = 0;
  // Shrinks the sets in use to n, never below 6; returns the count afterwards.
  virtual unsigned TrimVideoBuffers(unsigned n) = 0;
  // Frame sets queued for encoding.
  virtual unsigned GetQueueLength() = 0;
  // Gives every lent frame of the queue back to the device.
  virtual void FlushQueuedBuffers() = 0;
  // 1 while the encoder is online.
  virtual int IsStreaming() = 0;
  // 1 when "encoder_restart_sync_loss" is non-zero.
  virtual int RestartOnSyncLoss() = 0;
  // Shown on line 1 of the front panel.
  virtual void ShowPanelText(const char* text) = 0;
};
