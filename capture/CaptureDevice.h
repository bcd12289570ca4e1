// The capture device contract: one source of pictures and sound that the capture front opens,
// tells which input and format to deliver, starts and stops. A started device delivers into a
// callback object (CaptureCallback.h) from a thread of its own.
//
// CCapDev gives every operation a default, so a driver overrides only what it needs; a device
// that overrides nothing is the null device, which the front keeps in place when no device is
// open (CapNullDevice): it does not open, reports no signal and refuses to start.
//
// Frame records lent by a device (FramesNeedRelease non-zero) come back through ReleaseFrame on
// whatever thread lets go of them: the encoder thread, the device's own thread, or the thread
// that flushes the queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/VideoFormat.h"

struct CapFrame;
class CCapCallBack;

// Input numbers: 0 and up name an input of the device.
constexpr int kCapInputAuto = -1;  // the device chooses or searches

// The sound format passed to SetRequiredFormat and StartCapture; in the capability that
// GetFormat reports, rate holds the sample-rate mask (SampleRateMask) instead of a rate.
struct CapAudioFormat {
  uint32_t rate = 0;
  uint8_t channels = 0;
  uint8_t bits = 16;
};

// GetFormat results.
constexpr int kCapSignalPresent = 0;
constexpr int kCapNoSignal = 3;
constexpr int kCapNothingConnected = 4;
constexpr int kCapSignalPresentAlt = 5;  // a second success code; the same as 0 for the front
inline bool CapFormatValid(int code) { return code == kCapSignalPresent || code == kCapSignalPresentAlt; }

// StartCapture options (bit mask) and results.
constexpr int kCapOptionLine21 = 1;     // "EnableLine21"
constexpr int kCapOptionVanc = 2;       // "CaptureVANC"
constexpr int kCapOptionTimecode = 4;   // "CaptureTimeCode"
constexpr int kCapStarted = 0;
constexpr int kCapStartUnsupported = 1;
constexpr int kCapStartError = 2;
constexpr int kCapStartUnknownSignal = 3;
constexpr int kCapStartNoSignal = 4;
constexpr int kCapStartSignalChanged = 5;
// The text of a StartCapture result for the preview pictures: "Unsupported\nsignal",
// "Capture error", "Unknown signal", "No signal", "Signal changed"; "Capture error" for any other
// non-zero value; "" for 0.
const char* CapStartResultText(int result);

// Events passed to OnEvent; other values are ignored.
constexpr int kCapEventNone = 0;
constexpr int kCapEventSignalLost = 1;
constexpr int kCapEventSignalReturn = 2;
constexpr int kCapEventFormatChanged = 3;
constexpr int kCapEventStarted = 4;
constexpr int kCapEventStopped = 5;

// The operations are declared in the slot order of the contract; reserved slots keep their place.
class CCapDev {
 public:
  CCapDev() = default;
  virtual ~CCapDev() = default;
  CCapDev(const CCapDev&) = delete;
  CCapDev& operator=(const CCapDev&) = delete;

  virtual int GetDeviceIndex();
  virtual const char* GetDriverCode();
  virtual const char* GetDeviceName();
  virtual const char* GetDeviceDescription();
  virtual const char* GetFwVersion();
  virtual const char* GetHwVersion();
  virtual const char* GetSwVersion();
  virtual int Reserved7();
  // Maker or host name of the source.
  virtual const char* GetVendorName();
  // Non-zero: opening the device again while it is open closes and reopens it.
  virtual int NeedsReopen();
  // Non-zero: the device lends its own buffers and wants every used frame back (ReleaseFrame).
  // Zero: pictures handed to OnVideoFrame are converted at once.
  virtual int FramesNeedRelease();
  // Read as a count by the hold rule of the capture front; 0 in every driver.
  virtual int Reserved11();
  virtual int IsSelectable();
  virtual int Reserved13();
  virtual int GetInputCount();
  virtual const char* GetInputName(int input);
  virtual int Reserved16();
  virtual const char* GetInputDescription(int input);
  // Non-zero when opened.
  virtual int OpenDevice(int input);
  virtual void CloseDevice();
  virtual void Reset();
  // Non-zero when the input is selected; the base takes AUTO and input 0.
  virtual int SetVideoInput(int input);
  virtual int GetCurrentInput();
  // As SetVideoInput without selecting.
  virtual int CheckVideoInput(int input);
  virtual int Reserved24();
  virtual int Reserved25();
  // The format the encoder wants, before the device is asked what it sees.
  virtual int SetRequiredFormat(const VideoFrameFormat* format, const CapAudioFormat* audio);
  virtual int DetectInput();
  // The input in use, the detected format and the sound capability; each pointer may be null and
  // is then not written. A GetFormat result code.
  virtual int GetFormat(int* input, VideoFrameFormat* format, CapAudioFormat* audioCapability);
  virtual int GetVideoSource();
  // Non-zero when the device will deliver pictures in exactly that format (rate, size, 3D).
  virtual int AcceptFormat(const VideoFrameFormat* format);
  virtual int HasCapability(int capability);
  // A StartCapture result; options are the kCapOption bits.
  virtual int StartCapture(CCapCallBack* callback, const VideoFrameFormat* format, const CapAudioFormat* audio,
                           int options);
  virtual void StopCapture();
  // Takes back one frame record the device lent.
  virtual void ReleaseFrame(CapFrame* frame);
  // Why the device refuses the pictures its source sends it now, as a status line (at most
  // size - 1 characters, terminated); the length, 0 with an empty text while it refuses nothing.
  virtual int InputRefusalText(char* buffer, size_t size);
};

// The device with every base behaviour; one program-wide object, never destroyed.
CCapDev* CapNullDevice();
