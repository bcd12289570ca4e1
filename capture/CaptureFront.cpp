/*
 * Builds the one shared record behind the capture callbacks and keeps the replaceable millisecond
 * clock beside it. CaptureFront() creates the record on its first call, with locks, events and
 * pool complete before any caller gets a reference. The two open functions clear different parts
 * under the capture mutex: a device opening restarts the frame count and signal state, an encoder
 * opening restarts the queue and drop statistics.
 */
#include "capture/CaptureFront.h"

#include "capture/CaptureDevice.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"

namespace {

std::atomic<CaptureClock> g_clock{nullptr};

CaptureFrontState* BuildState() {
  auto* state = new CaptureFrontState;
  // The locks and events exist from the start, so no caller can meet them uninitialised.
  InitializeCriticalSection(&state->mutex);
  InitializeSRWLock(&state->headLock);
  // Manual-reset and signalled from the start, so a wait for the encoder to be idle succeeds
  // before any encoding has begun.
  state->idleEvent = CreateEvent(nullptr, 1, 1, nullptr);
  state->frameEvent = CreateEvent(nullptr, 0, 0, nullptr);
  state->device.store(CapNullDevice());
  ConvertDescReset(&state->convert);
  state->pool = new CapPoolSet[kFrameSetPoolSize];
  for (unsigned i = 0; i < kFrameSetPoolSize; ++i) CapFrameSetInit(&state->pool[i]);
  return state;
}

// Calling CaptureFront() from a static initialiser builds the pool during start-up instead of
// inside the first callback.
[[maybe_unused]] CaptureFrontState& g_builtBeforeMain = CaptureFront();

}  // namespace

CaptureFrontState& CaptureFront() {
  static CaptureFrontState* state = BuildState();
  return *state;
}

CCapDev* CapCurrentDevice() { return CaptureFront().device.load(); }

void CapSetCurrentDevice(CCapDev* device) { CaptureFront().device.store(device ? device : CapNullDevice()); }

int CapDeviceLendsFrames() { return CapCurrentDevice()->FramesNeedRelease() != 0 ? 1 : 0; }

void CaptureSetClock(CaptureClock clock) { g_clock.store(clock); }

uint32_t CaptureNowMs() {
  // Loaded once, so a clock set back to null between the test and the call cannot be called as
  // null.
  const CaptureClock clock = g_clock.load();
  return clock ? clock() : timeGetTime();
}

void CaptureFrontOnDeviceOpen() {
  CaptureFrontState& state = CaptureFront();
  CriticalSectionHold held(&state.mutex);
  state.frameCount.store(0);
  state.noPictureCount.store(0);
  state.signalLost.store(0);
  state.meters.Clear();
  state.clickDetector.Restart();
  state.inputState.store(-1);
}

void CaptureFrontOnEncoderOpen() {
  CaptureFrontState& state = CaptureFront();
  CriticalSectionHold held(&state.mutex);
  state.previousQueueLength = 0;
  state.statisticsFrames.store(0);
  state.dropCount.store(0);
  state.newDropsReason1.store(0);
  state.captionPosition = 0;
  state.captionHasFirst = false;
  state.captionFirstMs = 0.0;
}

void CapSetCaptureEnabled(int enabled) {
  CaptureFrontState& state = CaptureFront();
  CriticalSectionHold held(&state.mutex);
  state.enabled.store(enabled != 0 ? 1 : 0);
}

int CaptureIsEnabled() { return CaptureFront().enabled.load(); }
