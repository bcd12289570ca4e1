/*
 * Answers status questions from two sources: the atomics and meters of the shared CaptureFront
 * state, and the current device, which is looked up again on each call. Texts from the device pass
 * through one bounded copy helper, so a null text or an unusable buffer is handled in a single
 * place.
 */
#include "capture/CaptureStatus.h"

#include <cstring>

#include "capture/CaptureDevice.h"
#include "capture/CaptureFront.h"
#include "framework/system/SystemStrings.h"

namespace {

// A null text is copied as an empty one. The length is measured in the buffer after the cut, so a
// 10-character text in a buffer of 4 gives 3.
int CopyText(char* buffer, size_t size, const char* text) {
  if (!buffer || size == 0) return 0;
  strlcpy(buffer, text ? text : "", size);
  return int(strlen(buffer));
}

}  // namespace

unsigned CapGetAudioDelay() { return CaptureFront().audioDelay.load(); }

int CapGetInputState(int clear) {
  std::atomic<int>& state = CaptureFront().inputState;
  // The exchange reads and zeroes in one step, so a change made by another thread cannot slip in
  // between and be lost.
  return clear != 0 ? state.exchange(0) : state.load();
}

uint32_t CapGetVideoFrameCount() { return CaptureFront().frameCount.load(); }

unsigned CapGetAudioLevel() { return CaptureFront().meters.ArmAndPeak(CaptureNowMs()); }

int CapGetAudioLevels(uint8_t* levels, int n) { return CaptureFront().meters.ArmAndCopy(levels, n, CaptureNowMs()); }

int CapGetFwVersion(char* buffer, size_t size) { return CopyText(buffer, size, CapCurrentDevice()->GetFwVersion()); }
int CapGetHwVersion(char* buffer, size_t size) { return CopyText(buffer, size, CapCurrentDevice()->GetHwVersion()); }
int CapGetSwVersion(char* buffer, size_t size) { return CopyText(buffer, size, CapCurrentDevice()->GetSwVersion()); }
int CapGetDeviceName(char* buffer, size_t size) { return CopyText(buffer, size, CapCurrentDevice()->GetDeviceName()); }

int CapGetCurrentInputName(char* buffer, size_t size) {
  // Fetched once, so that the input number and the name looked up with it come from the same
  // device.
  CCapDev* device = CapCurrentDevice();
  return CopyText(buffer, size, device->GetInputName(device->GetCurrentInput()));
}

int CapGetInputFormat(VideoFrameFormat* format) { return CapCurrentDevice()->GetFormat(nullptr, format, nullptr); }

int CapGetInputRefusal(char* buffer, size_t size) { return CapCurrentDevice()->InputRefusalText(buffer, size); }

void CapResetDevice() { CapCurrentDevice()->Reset(); }

int CapGetTimecode() { return CaptureFront().timecodeBcd.load(); }

void CapSetTimecode(int bcd) { CaptureFront().timecodeBcd.store(bcd); }
