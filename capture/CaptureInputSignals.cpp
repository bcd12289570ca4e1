// The capture front's sound and event callbacks (CaptureInput.h).
#include <climits>
#include <cstdint>

#include "capture/CaptureDevice.h"
#include "capture/CaptureFront.h"
#include "capture/CaptureInput.h"
#include "capture/ChainState.h"
#include "capture/audio/AudioEncoder.h"
#include "framework/Logger.h"
#include "transport/NetworkLayer.h"

namespace {

constexpr const char* kTag = "CAPT";
constexpr int kRestartCode = 1;

// Sending is off and nothing records: a restart costs no stream.
bool Idle() { return EnableNetworkSend.load() == 0 && IsRecordingToFile() == 0; }

// The hold flag: without a count from the device, a set without picture repeats the last one.
int HoldFlagAfterLoss(CCapDev* device, unsigned queueLength) {
  // A count of 0 always holds. Otherwise the picture is held only while more sets are queued than
  // the count: 3 against a queue of 5 gives 1, 3 against 3 gives 0.
  const int count = device->Reserved11();
  return count == 0 || count < int(queueLength) ? 1 : 0;
}

void OnSignalLost(CaptureFrontState& state) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "EVENT: Capture Signal Lost");
  state.signalLost.store(1);
  state.inputState.fetch_add(1);
  state.holdFlag.store(HoldFlagAfterLoss(CapCurrentDevice(), state.queueLength.load()));
  // A setting of 2 or more restarts even during a broadcast or recording; 0 and 1 restart only
  // when idle.
  if (state.restartOnSyncLoss.load() >= 2 || Idle()) {
    RaiseRestartEvent("Capture: Input signal loss, restart for detect new signal", kRestartCode);
  }
}

void OnFormatChanged(CaptureFrontState& state) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "EVENT: Capture Format Changed");
  // The flag is cleared by a signal return, so a format change arriving after one restarts
  // unconditionally. While the signal still counts as lost, any non-zero setting is enough, a
  // lower bar than for the loss itself.
  if (state.signalLost.load() == 0) {
    RaiseRestartEvent("Capture: Video signal detected", kRestartCode);
  } else if (state.restartOnSyncLoss.load() != 0 || Idle()) {
    RaiseRestartEvent("Capture: Input video format changed, restart allowed", kRestartCode);
  } else {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Capture: Input video format changed, restart not allowed");
  }
}

}  // namespace

int CInput::OnAudioData(const int16_t* samples, int channels, int frames, double time) {
  CaptureFrontState& state = CaptureFront();
  // Worked out in 64 bits so that large arguments cannot overflow before the range test: 2
  // channels of 1024 frames give 4096 bytes. Channels are tested separately because two negative
  // arguments would also give a positive product.
  const int64_t bytes = int64_t(channels) * frames * 2;
  if (bytes <= 0 || bytes > INT_MAX || channels <= 0 || !samples || !state.enabled.load()) return 0;
  const uint32_t now = CaptureNowMs();
  double markMs = 0.0;
  if (g_AudioVideoCheck.load() != 0 &&
      state.clickDetector.Scan(samples, channels, frames, time, state.audioRate.load(), now, &markMs)) {
    state.audioMarkMs.store(markMs);
  }
  // Measured before the offline test, so the meters keep moving when no sound is passed to the
  // encoder.
  state.meters.Measure(samples, channels, frames, now);
  if (Offline.load() == 0) {
    const int taken = PushAudioSamples(samples, channels, 2, frames, time);
    // The encoder may take fewer frames than offered; the rest are lost, not retried, and the
    // device is still told that all bytes were used.
    if (taken < frames) {
      LogPrint(LOG_WARNING, LogTimer(), kTag, "AudioData dropped - %i samples, Head %.3f Encode %.3f Buffered %ismp",
               frames - taken, AudioQueueTime(), AudioHorizonTime(), AudioQueuedSamples());
    }
  }
  return int(bytes);
}

void CInput::OnEvent(int event) {
  CaptureFrontState& state = CaptureFront();
  switch (event) {
    case kCapEventSignalLost:
      OnSignalLost(state);
      break;
    case kCapEventSignalReturn:
      LogPrint(LOG_INFO, LogTimer(), kTag, "EVENT: Capture Signal Return");
      state.signalLost.store(0);
      // With the signal back, the queue length no longer matters: the hold stays on only for a
      // device that gives no count.
      state.holdFlag.store(CapCurrentDevice()->Reserved11() == 0 ? 1 : 0);
      break;
    case kCapEventFormatChanged:
      OnFormatChanged(state);
      break;
    case kCapEventStarted:
      LogPrint(LOG_INFO, LogTimer(), kTag, "EVENT: Capture OnStart");
      state.started.store(1);
      break;
    case kCapEventStopped:
      LogPrint(LOG_INFO, LogTimer(), kTag, "EVENT: Capture OnStop");
      break;
    default:
      break;
  }
}
