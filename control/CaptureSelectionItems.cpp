// The capture-selection items: which driver, device, video input and source the capture chain
// uses, and the lists the web front end offers. The capture system stores and checks each
// selection; these rows split the request's value into its parts, answer "1" (accepted) or "0"
// (refused, or a part missing), and ask for a chain rebuild only when the selection in force for
// the capture chain's own driver and device changed.
#include <cstring>

#include "control/ControlItems.h"
#include "framework/Logger.h"
#include "framework/system/SystemStrings.h"

namespace {

constexpr const char* kTag = "PHPP";
constexpr size_t kValueBytes = 2048;  // a request holds at most 2046 bytes

// The value split in place at a separator: the part before it, and the rest after it (null when
// the separator does not occur: a missing part is absent, not empty).
struct SplitValue {
  char text[kValueBytes];
  char* first = text;
  char* rest = nullptr;

  SplitValue(const char* value, const char* separator) {
    strlcpy(text, value, sizeof(text));
    rest = Cut(first, separator);
  }
  // Cuts the text at the separator; the text after it, or null.
  static char* Cut(char* part, const char* separator) {
    if (!part) return nullptr;
    char* found = strstr(part, separator);
    if (!found) return nullptr;
    *found = '\0';
    return found + strlen(separator);
  }
};

const char* Shown(const char* text) { return text ? text : "(null)"; }

void RaiseSelectionRestart(ItemCall& call, const char* reason) { call.services.RaiseRestartEvent(reason, 1); }

}  // namespace

bool CaptureDriverList(ItemCall& call, const ControlItem&) {
  call.services.CapListDrivers(call.work, sizeof(call.work), ":");
  return AnswerWork(call);
}

bool CaptureDeviceList(ItemCall& call, const ControlItem&) {
  call.services.CapListDevices(call.work, sizeof(call.work), ":", call.value);
  return AnswerWork(call);
}

bool CaptureDriver(ItemCall& call, const ControlItem&) {
  call.services.CapCopyStreamDriverCode(call.work, sizeof(call.work));
  if (IsGet(call)) return AnswerWork(call);
  if (!call.services.CapSetStreamDriver(call.value)) return AnswerFlag(call, false);
  if (strcmp(call.work, call.value) != 0) RaiseSelectionRestart(call, "CaptureDriver changed");
  return AnswerFlag(call, true);
}

// The value is "driver:device"; an empty or absent driver is the capture chain's.
bool CaptureDevice(ItemCall& call, const ControlItem&) {
  call.services.CapCopyStreamDeviceName(call.work, sizeof(call.work), call.value);
  if (IsGet(call)) return AnswerWork(call);
  SplitValue parts(call.value, ":");
  const char* driver = parts.first;
  const char* device = parts.rest;
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "Current Device %s Required %s  %s", call.work, driver, Shown(device));
  if (!call.services.CapSetStreamDevice(driver, device)) return AnswerFlag(call, false);
  const bool otherDevice = !device || strcmp(device, call.work) != 0;
  const char* streamDriver = call.services.CapGetStreamDriverCode();
  const bool chainDriver = driver[0] == '\0' || (streamDriver && strcmp(driver, streamDriver) == 0);
  if (otherDevice && chainDriver) RaiseSelectionRestart(call, "CaptureDevice changed");
  return AnswerFlag(call, true);
}

bool CaptureInputList(ItemCall& call, const ControlItem&) {
  SplitValue parts(call.value, "::");
  call.services.CapListInputs(call.work, sizeof(call.work), ":", parts.first, parts.rest);
  return AnswerWork(call);
}

// The value is "driver::device" (get) or "driver::device::input" (set).
bool CaptureInputName(ItemCall& call, const ControlItem&) {
  SplitValue parts(call.value, "::");
  const char* driver = parts.first;
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "Req1 %s %s", driver, Shown(parts.rest));
  if (IsGet(call)) {
    call.services.CapGetInputText(call.work, sizeof(call.work), driver, parts.rest);
    return AnswerWork(call);
  }
  if (!parts.rest) return AnswerFlag(call, false);
  char* device = parts.rest;
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "Req %s %s %s", driver, device, "(null)");
  const char* input = SplitValue::Cut(device, "::");
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "Req %s %s %s", driver, device, Shown(input));
  if (!input) return AnswerFlag(call, false);
  const bool stored = call.services.CapSetStoredInput(driver, device, input) != 0;
  const char* streamDriver = call.services.CapGetStreamDriverCode();
  if (!streamDriver) return AnswerFlag(call, stored);
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "Drv is %s", streamDriver);
  if (!stored) return AnswerFlag(call, false);
  if (strcmp(driver, streamDriver) == 0) {
    const char* streamDevice = call.services.CapGetStreamDeviceName(streamDriver);
    LogPrint(LOG_NOTICE, LogTimer(), kTag, "Dev is %s", Shown(streamDevice));
    if (streamDevice && strcmp(streamDevice, device) == 0) RaiseSelectionRestart(call, "CaptureInput changed");
  }
  return AnswerFlag(call, true);
}

bool CaptureSourceList(ItemCall& call, const ControlItem&) {
  if (!IsGet(call)) {
    call.services.CaptureUpdateDevices();
    return AnswerFlag(call, true);
  }
  call.services.CapListSources(call.work, sizeof(call.work), ",");
  return AnswerWork(call);
}

// The value is "source" optionally followed by "::" and a stream; every selection here is the
// capture chain's, so the stream part is not used.
bool CaptureSourceName(ItemCall& call, const ControlItem&) {
  SplitValue parts(call.value, "::");
  call.services.CapLoadStreamSource(call.work, sizeof(call.work));
  const size_t loaded = strlen(call.work);
  if (IsGet(call)) {
    strlcpy(call.work + loaded, "::", sizeof(call.work) - loaded);
    const size_t joined = strlen(call.work);
    call.services.CapCopyStreamSourceText(call.work + joined, sizeof(call.work) - joined);
    return AnswerWork(call);
  }
  if (!call.services.SourceSetup(parts.first)) return AnswerFlag(call, false);
  if (strncmp(parts.first, call.work, loaded) != 0) RaiseSelectionRestart(call, "CaptureSource settings changed");
  return AnswerFlag(call, true);
}

bool CaptureVideoList(ItemCall& call, const ControlItem&) {
  call.services.GetInputList(call.work, sizeof(call.work), ",", call.value);
  return AnswerWork(call);
}

// The value is "device::stream" (get) or "device::input[::stream]" (set), the device being a
// source text "driver:device".
bool CaptureVideoName(ItemCall& call, const ControlItem&) {
  SplitValue parts(call.value, "::");
  const char* device = parts.first;
  if (IsGet(call)) {
    call.services.GetInputName(call.work, sizeof(call.work), device);
    LogPrint(LOG_NOTICE, LogTimer(), kTag, "GetVideoName dev %s stream %s -> %s", device, Shown(parts.rest), call.work);
    return AnswerWork(call);
  }
  if (!parts.rest) return AnswerFlag(call, false);
  const char* input = parts.rest;
  const char* stream = SplitValue::Cut(parts.rest, "::");
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "SetVideoName dev %s inp %s str %s", device, input, Shown(stream));
  if (!call.services.SetInputName(device, input)) return AnswerFlag(call, false);
  call.services.CapCopyStreamSourceText(call.work, sizeof(call.work));
  if (strncmp(call.work, device, strlen(device)) == 0) RaiseSelectionRestart(call, "CaptureVideoName changed");
  return AnswerFlag(call, true);
}
