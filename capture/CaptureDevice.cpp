/*
 * Gives the base answers of a capture device, which together describe one input named "DEFAULT"
 * that never carries a signal. Selecting that input succeeds, but GetFormat reports no signal and
 * StartCapture refuses, so no callback is ever called and stopping or releasing has nothing to do.
 * CapNullDevice hands out one such object, which lets callers use a device pointer without a null
 * test.
 */
#include "capture/CaptureDevice.h"

namespace {

constexpr const char* kNotAvailable = "N/A";

// Agrees with GetInputCount, which gives 1: index 0 is the single real input, and the automatic
// choice is accepted beside it.
bool BaseInputExists(int input) { return input == kCapInputAuto || input == 0; }

}  // namespace

// Returns string literals, so the text must not be freed or changed. A code not listed reads as a
// capture error, and the line break inside the first failure text is part of what is shown.
const char* CapStartResultText(int result) {
  switch (result) {
    case kCapStarted: return "";
    case kCapStartUnsupported: return "Unsupported\nsignal";
    case kCapStartUnknownSignal: return "Unknown signal";
    case kCapStartNoSignal: return "No signal";
    case kCapStartSignalChanged: return "Signal changed";
    default: return "Capture error";
  }
}

int CCapDev::GetDeviceIndex() { return 0; }
const char* CCapDev::GetDriverCode() { return kNotAvailable; }
const char* CCapDev::GetDeviceName() { return kNotAvailable; }
const char* CCapDev::GetDeviceDescription() { return kNotAvailable; }
const char* CCapDev::GetFwVersion() { return kNotAvailable; }
const char* CCapDev::GetHwVersion() { return kNotAvailable; }
const char* CCapDev::GetSwVersion() { return kNotAvailable; }
int CCapDev::Reserved7() { return 0; }
const char* CCapDev::GetVendorName() { return kNotAvailable; }
int CCapDev::NeedsReopen() { return 0; }
// With 0 here, CaptureLoadOptions keeps dynamicRes at 0 whatever the profile holds.
int CCapDev::FramesNeedRelease() { return 0; }
// CaptureLoadOptions takes this 0 as "no count" and raises the capture front's hold flag.
int CCapDev::Reserved11() { return 0; }
int CCapDev::IsSelectable() { return 1; }
int CCapDev::Reserved13() { return 0; }
int CCapDev::GetInputCount() { return 1; }
const char* CCapDev::GetInputName(int) { return "DEFAULT"; }
int CCapDev::Reserved16() { return 1; }
const char* CCapDev::GetInputDescription(int input) { return GetInputName(input); }
int CCapDev::OpenDevice(int) { return 0; }
void CCapDev::CloseDevice() {}
void CCapDev::Reset() {}
// Only answers whether the input exists; nothing is stored, and GetCurrentInput stays 0 even after
// the automatic choice.
int CCapDev::SetVideoInput(int input) { return BaseInputExists(input) ? 1 : 0; }
int CCapDev::GetCurrentInput() { return 0; }
int CCapDev::CheckVideoInput(int input) { return BaseInputExists(input) ? 1 : 0; }
int CCapDev::Reserved24() { return 0; }
int CCapDev::Reserved25() { return 1; }
int CCapDev::SetRequiredFormat(const VideoFrameFormat*, const CapAudioFormat*) { return 0; }
int CCapDev::DetectInput() { return 0; }

// The format structs are left unwritten, so a caller must check the result before it reads them.
int CCapDev::GetFormat(int* input, VideoFrameFormat*, CapAudioFormat*) {
  if (input) *input = 0;
  return kCapNoSignal;
}

int CCapDev::GetVideoSource() { return 0; }
int CCapDev::AcceptFormat(const VideoFrameFormat*) { return 0; }
int CCapDev::HasCapability(int) { return 0; }

int CCapDev::StartCapture(CCapCallBack*, const VideoFrameFormat*, const CapAudioFormat*, int) {
  return kCapStartUnsupported;
}

void CCapDev::StopCapture() {}
void CCapDev::ReleaseFrame(CapFrame*) {}

int CCapDev::InputRefusalText(char* buffer, size_t size) {
  // An empty string needs one byte for its terminator, so a size of 0 leaves the buffer alone.
  if (buffer && size > 0) buffer[0] = 0;
  return 0;
}

CCapDev* CapNullDevice() {
  // Created on the first call and never deleted, so the pointer stays valid even while other
  // statics are destroyed at exit. Every caller shares this object and must not delete it.
  static CCapDev* device = new CCapDev;
  return device;
}
