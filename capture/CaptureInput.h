// The capture front: the one callback object every capture device delivers into. It decides
// which captured frames are coded, decimated or dropped, queues them for the "VideoEncoder"
// thread as frame sets of its pool (CaptureFront.h, FrameSetPool.h), converts the pictures of
// devices that do not lend their buffers, hands the sound to the audio encoder, keeps the peak
// meters and turns device events into restart requests.
//
// Video callbacks hold the capture mutex only for list operations and convert outside it; none
// allocates memory.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/CaptureCallback.h"

class CInput : public CCapCallBack {
 public:
  int OnVideoFrame(CapFrame* frame, CapFrame* right, double time) override;
  int OnCaptionData(const uint8_t* pair, double time) override;
  CapFrameSet* GetFreeFrameSet() override;
  void PutFrameSet(CapFrameSet* set) override;
  int OnAudioData(const int16_t* samples, int channels, int frames, double time) override;
  void OnEvent(int event) override;
  unsigned GetVideoBufferCount() override;
  unsigned TrimVideoBuffers(unsigned n) override;
  unsigned GetQueueLength() override;
  void FlushQueuedBuffers() override;
  int IsStreaming() override;
  int RestartOnSyncLoss() override;
  void ShowPanelText(const char* text) override;
};

// The program's capture front.
CInput* CaptureInput();

// Whether the n-th video callback since the device was opened is decimated with the decimation
// value c ("codecHalfFrameRate"): never for c 0 or n 1; for c 34 every fourth; otherwise all but
// one of every c + 1.
bool CapFrameIsDecimated(int c, uint32_t n);

// The "avcheck" option: non-zero turns the audio/video test on.
extern std::atomic<int> g_AudioVideoCheck;
