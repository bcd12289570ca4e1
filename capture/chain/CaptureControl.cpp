// The capture operations of CapturePipeline.h: open, start, enable, stop and shut down.
#include <atomic>

#include "capture/CaptureChainSettings.h"
#include "capture/CaptureDriver.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "capture/chain/EncoderThreads.h"
#include "capture/metadata/ColourManagement.h"
#include "frames/FrameDrawing.h"
#include "frames/Preview.h"
#include "frames/VideoFrame.h"
#include "framework/Logger.h"
#include "framework/system/SystemSync.h"

// CaptureSelectFormat replaces this record whole under ChainFormatsLock. Read it through the copy
// from CaptureFormatsNow, since fields read in place could mix two chains.
CaptureFormats g_CaptureFormats;
EncoderFigures g_EncoderFigures;

// One lock covers the formats, the chain options and the front's conversion record, which
// CaptureSelectFormat publishes together. As a function-local static it is built on first use, so
// it does not depend on the order in which globals are initialised.
std::mutex& ChainFormatsLock() {
  static std::mutex lock;
  return lock;
}

CaptureFormats CaptureFormatsNow() {
  std::lock_guard<std::mutex> hold(ChainFormatsLock());
  return g_CaptureFormats;
}

// This is a separate hold from the one in CaptureFormatsNow, so a new chain can be published
// between the two calls. The mutex is not recursive: neither function may be called with the lock
// held.
ConvertBufferDesc CaptureConversionNow() {
  std::lock_guard<std::mutex> hold(ChainFormatsLock());
  return CaptureFront().convert;
}

namespace {

constexpr const char* kTag = "CAPT";
constexpr uint32_t kErrorScreenWidth = 960;
constexpr uint32_t kErrorScreenHeight = 540;
// Red, green, blue: a blue screen with yellow text.
constexpr uint16_t kErrorScreenBox[3] = {0, 0, 224};
constexpr uint16_t kErrorScreenText[3] = {224, 224, 0};

// The device the registry chooses for the capture chain, or null.
CCapDev* ChooseDevice() {
  CCapDrv* driver = nullptr;
  CCapDev* device = nullptr;
  if (!CapSelectStreamDevice(&driver, &device, nullptr)) return nullptr;
  LogPrint(LOG_INFO, LogTimer(), kTag, "Selected Driver:%s Device:%s", driver->GetCode(), device->GetDeviceName());
  return device;
}

// Set by CaptureReopenAtNextOpen, taken by the next CaptureOpen.
std::atomic<bool> g_reopenAtNextOpen{false};

// Closes the open device when another is chosen, the same one wants reopening, or the last chain
// was not built on it.
void CloseUnlessKept(CCapDev* chosen, bool reopen) {
  CCapDev* open = CapCurrentDevice();
  if (open == CapNullDevice()) return;
  // NeedsReopen is asked only when the chosen device is the one already open.
  const bool replaced = open != chosen || open->NeedsReopen() != 0;
  if (!replaced && !reopen) return;
  if (!replaced) LogPrint(LOG_INFO, LogTimer(), kTag, "Device %s opened again for the retry", open->GetDeviceName());
  open->CloseDevice();
  // With the current device cleared, CaptureOpen finds that it differs from the chosen one and
  // opens that.
  CapSetCurrentDevice(nullptr);
}

void SelectStoredInput(CCapDev* device) {
  const int input = CapGetStoredInput(device);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Capture %s #%i (%s) Video Input #%i (%s) selected", device->GetDriverCode(),
           device->GetDeviceIndex(), device->GetDeviceName(), input,
           input == kCapInputAuto ? "AUTO" : device->GetInputName(input));
  // A refused input does not fail the opening: the device is switched to AUTO and CaptureOpen
  // still returns 1.
  if (device->SetVideoInput(input) == 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Unsuccessful setting of Video Input %i, switch to AUTO", input);
    device->SetVideoInput(kCapInputAuto);
  }
}

// A 960 x 540 blue picture with the start result in yellow, for the previews.
void ShowStartFailure(int result) {
  VideoFrameFormat format;
  format.width = kErrorScreenWidth;
  format.height = kErrorScreenHeight;
  format.sampling = 2;
  format.bits = 8;
  format.model = 1;
  format.range = 0;
  CVideoFrame screen;
  if (!screen.AllocPlanar(format, false)) return;
  FrameDrawBox(&screen, 0, 0, int(kErrorScreenWidth) - 1, int(kErrorScreenHeight) - 1, kErrorScreenBox, 1.0);
  FrameDrawTextLine(&screen, -1000, 1, 8, CapStartResultText(result), kErrorScreenText, 1.0, nullptr);
  // The cast comes before the division, since 960 / 540 in integers would give 1 instead of about
  // 1.78.
  PreviewConfigureFor(&screen, double(kErrorScreenWidth) / kErrorScreenHeight);
  screen.FreeBuffer();
}

}  // namespace

// Returns 1 with the chosen device open and current, or 0 after CaptureShutdown when no device is
// chosen or it does not open.
int CaptureOpen() {
  // The exchange clears the request as it reads it, so it counts for one opening even if that one
  // fails.
  const bool reopen = g_reopenAtNextOpen.exchange(false);
  CCapDev* device = ChooseDevice();
  if (!device) {
    CaptureShutdown();
    return 0;
  }
  CloseUnlessKept(device, reopen);
  CaptureFrontOnDeviceOpen();
  // A device that CloseUnlessKept left open is still the current one and skips OpenDevice.
  if (CapCurrentDevice() != device && device->OpenDevice(kCapInputAuto) == 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Opening of device %s FAILED", device->GetDeviceName());
    CaptureShutdown();
    return 0;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "Device opened");
  CapSetCurrentDevice(device);
  SelectStoredInput(device);
  return 1;
}

void CaptureShutdown() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s start", "CaptureShutdown");
  CCapDev* previous = CapCurrentDevice();
  // The device is detached before it is closed, so that a later CapCurrentDevice call does not
  // hand out a device that is being closed.
  CapSetCurrentDevice(nullptr);
  if (previous != CapNullDevice()) previous->CloseDevice();
  DolbyServersStop();
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s end", "CaptureShutdown");
}

void CaptureReopenAtNextOpen() { g_reopenAtNextOpen.store(true); }

int CaptureStart() {
  LogPrint(LOG_WARNING, LogTimer(), kTag, "%s", "CaptureStart");
  const CaptureFormats formats = CaptureFormatsNow();
  // The format pointers lead into the local copy, which lives only until this function returns.
  const int result = CapCurrentDevice()->StartCapture(CaptureInput(), &formats.capture, &formats.captureAudio,
                                                      ChainOptionsNow().StartOptions());
  if (result == kCapStarted) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "%s - %s", "CaptureStart", "SUCCESS");
    return 1;
  }
  ShowStartFailure(result);
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s - %s", "CaptureStart", "FAIL");
  return 0;
}

void CaptureEnable() {
  CaptureFrontState& front = CaptureFront();
  EncoderThreadState& threads = EncoderThreads();
  CriticalSectionHold held(&front.mutex);
  // The stop request and the first-frame mark are reset before the front is enabled, so whoever
  // sees enabled set also finds them ready for the new run.
  threads.stopRequest.store(0);
  threads.firstFrame.store(1);
  front.enabled.store(1);
  ResetEvent(front.idleEvent);
}

int CaptureStop() {
  LogPrint(LOG_WARNING, LogTimer(), kTag, "CaptureStop-1");
  // The encoder is stopped while the device still captures; the device and the preview follow.
  Encoder_Stop();
  LogPrint(LOG_INFO, LogTimer(), kTag, "CaptureStop-2");
  CapCurrentDevice()->StopCapture();
  CapSetTimecode(-1);
  CaptureFront().meters.Clear();
  LogPrint(LOG_INFO, LogTimer(), kTag, "CaptureStop-3");
  PreviewFinish();
  LogPrint(LOG_INFO, LogTimer(), kTag, "CaptureStop completed");
  return 1;
}
