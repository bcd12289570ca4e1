// The state of the capture front: one program-wide record shared by the capture callbacks
// (CaptureInput.h), the capture and encoder control that opens and closes the chain, and the
// "VideoEncoder" thread that codes the queue.
//
// Frame sets live in a pool of 300 built before main and never freed (device threads may still
// hold sets at exit). A set is always in exactly one place: the free list, the queue, or a
// device (between GetFreeFrameSet and PutFrameSet, or inside OnVideoFrame).
//
// Locks: the capture mutex (recursive) guards the pool lists, the counters marked M and the
// capture-enabled flag's changes; the head lock (reader-writer) is held for reading by the
// threads that read the queue head's picture and for writing by FlushQueuedBuffers. The capture
// mutex comes before the head lock. Words read by other threads without the mutex are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/AudioMeters.h"
#include "capture/CaptureFrameSet.h"
#include "capture/FrameSetList.h"
#include "framework/system/SystemLocks.h"
#include "framework/system/SystemTypes.h"
#include "frames/CaptureConversion.h"

class CCapDev;

constexpr unsigned kFrameSetPoolSize = 300;
constexpr unsigned kMinFrameSets = 6;
constexpr int kCaptionRingBytes = 1024;

struct CaptureFrontState {
  CRITICAL_SECTION mutex{};      // the capture mutex
  SRWLOCK headLock{};
  HANDLE frameEvent = nullptr;   // auto-reset: a set was queued or a frame dropped
  HANDLE idleEvent = nullptr;    // manual: the encoder thread stopped encoding

  std::atomic<int> enabled{0};   // M: frames are accepted
  std::atomic<CCapDev*> device;  // the current device, the null device when none is open

  CapPoolSet* pool = nullptr;    // kFrameSetPoolSize sets
  FrameSetList freeList;         // M
  FrameSetList queue;            // M: oldest first
  std::atomic<unsigned> maxSets{0};        // MAX_VBUFFERS: sets in use; changed under M
  unsigned allocatedSets = 0;              // M: sets with picture buffers of their own
  std::atomic<unsigned> queueLength{0};    // the queue's count, for readers without the mutex
  std::atomic<unsigned> audioDelay{1};     // sets kept queued so that the sound catches up

  std::atomic<uint32_t> frameCount{0};     // M: video callbacks since the device was opened
  std::atomic<int> noPictureCount{0};      // M: sets queued without picture while online
  std::atomic<int> inputState{0};          // -1 after opening until the first video callback
  unsigned previousQueueLength = 0;        // M
  std::atomic<double> lastFrameTime{0.0};
  std::atomic<int> converting{0};          // a picture is being converted outside the mutex
  std::atomic<int> holdFlag{0};            // a set without picture repeats the last picture
  std::atomic<int> signalLost{0};
  std::atomic<int> started{0};             // capture started; the encoder logs the first picture
  std::atomic<int> decimation{0};          // "codecHalfFrameRate" of the chain; 0 none
  std::atomic<int> dolbyMode{0};           // "CaptureDolbyRaw", 0 to 3
  std::atomic<int> restartOnSyncLoss{1};   // "encoder_restart_sync_loss"
  // Settings of the live input's conversion: changed under the chain-formats lock, read through
  // CaptureConversionNow (CapturePipeline.h).
  ConvertBufferDesc convert;

  // Frames dropped for want of a free set (drop reason 1), for the encoder's statistics.
  std::atomic<uint32_t> statisticsFrames{0};  // frames the statistics count, drops included
  std::atomic<uint32_t> dropCount{0};
  std::atomic<uint32_t> newDropsReason1{0};

  AudioPeakMeters meters;
  AvClickDetector clickDetector;           // the device's sound thread only
  std::atomic<double> audioMarkMs{0.0};    // time of the last click the A/V test found
  std::atomic<uint32_t> audioRate{48000};  // configured sample rate of the chain
  std::atomic<int> timecodeBcd{-1};        // timecode of the last set whose extra data was sent

  uint8_t captionRing[kCaptionRingBytes] = {};  // M
  int captionPosition = 0;                      // M
  bool captionHasFirst = false;                 // M
  double captionFirstMs = 0.0;                  // M
};

// The record; built before main with its pool, its locks and events, never destroyed.
CaptureFrontState& CaptureFront();

// The device the callbacks serve; never null.
CCapDev* CapCurrentDevice();
// Makes the device current; null makes the null device current.
void CapSetCurrentDevice(CCapDev* device);
// Non-zero when the current device lends its buffers.
int CapDeviceLendsFrames();

// The millisecond clock of the meters and the A/V test (timeGetTime unless a test replaced it;
// null restores it).
typedef uint32_t (*CaptureClock)();
void CaptureSetClock(CaptureClock clock);
uint32_t CaptureNowMs();

// Capture opened: frame count, no-picture count, signal-lost flag and meters cleared, the A/V
// test's clock restarted, input state -1. Capture is stopped meanwhile.
void CaptureFrontOnDeviceOpen();
// Encoder opened: previous queue length, drop statistics and the caption ring cleared.
void CaptureFrontOnEncoderOpen();
// Capture-enabled flag, changed under the capture mutex; readable by any thread.
void CapSetCaptureEnabled(int enabled);
int CaptureIsEnabled();
