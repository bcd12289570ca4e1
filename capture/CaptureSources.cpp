/*
 * Translates between the texts callers use for drivers, devices, sources and inputs and the
 * objects of the registry, and stores the choices made with them. A source text is split by
 * SplitSource into code and device name, looked up with CapFindDriver and CapFindDevice, and
 * written back in the same form by WriteSourceText, so an entry of CapListSources can be passed to
 * SourceSetup. The setters look the choice up before they write a key, with "AUTO" let through by
 * itself. Functions that fill a buffer empty it first, so a failed lookup leaves an empty text and
 * not old contents.
 */
#include "capture/CaptureSources.h"

#include <cstring>

#include "capture/CaptureDevice.h"
#include "capture/CaptureDriver.h"
#include "capture/CaptureRegistry.h"
#include "capture/CaptureSettings.h"
#include "framework/system/SystemStrings.h"

namespace {

constexpr const char* kAutoEntry = "AUTO[Automatic selection]";
constexpr const char* kAutoInput = "AUTO(-1)";

// Starts a text in the caller's buffer; false (nothing to write into) for a size of 0.
bool StartText(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  return true;
}

int TextLength(const char* buffer) { return int(strlen(buffer)); }

// A null text counts as empty. The result is the length after cutting to the buffer, not that of
// the source text.
int CopyText(char* buffer, size_t size, const char* text) {
  if (!StartText(buffer, size)) return 0;
  strlcpy(buffer, text ? text : "", size);
  return TextLength(buffer);
}

// The driver of a code list, or the stream's when the list is null or empty.
CCapDrv* DriverOfList(const char* codeList) {
  // These callers take no prefix, so the fall-back is the stored driver of the capture chain,
  // whose prefix is empty.
  return codeList && codeList[0] != '\0' ? CapFindDriver(codeList) : CapSeekStreamDriver("");
}

// "AUTO(-1)", then separator and "name(n)" for each input of the device.
int WriteInputList(char* buffer, size_t size, const char* separator, CCapDev* device) {
  // This first copy replaces what the buffer held; the loop then appends. Inputs "SDI" and "HDMI"
  // with separator "," give "AUTO(-1),SDI(0),HDMI(1)".
  strlcpy(buffer, kAutoInput, size);
  const int inputs = device->GetInputCount();
  for (int input = 0; input < inputs; ++input) {
    clprintf(buffer, size, "%s%s(%i)", separator ? separator : "", device->GetInputName(input), input);
  }
  return TextLength(buffer);
}

// "AUTO(-1)" or "name(n)" of the device's stored input.
int WriteStoredInput(char* buffer, size_t size, CCapDev* device, int input) {
  if (input == kCapInputAuto) {
    strlcpy(buffer, kAutoInput, size);
  } else {
    // Appends, so it relies on the caller having emptied the buffer with StartText.
    clprintf(buffer, size, "%s(%i)", device->GetInputName(input), input);
  }
  return TextLength(buffer);
}

// Stores the input of the device named by the text, or removes the key when it names none.
// Returns the input chosen.
int StoreInput(CCapDev* device, const char* inputText, InputKey* key) {
  const int input = CapParseInputName(device, inputText ? inputText : "");
  StoredInputKey(device, key);
  // The name is stored even if the caller gave a number: "1" is kept as the name of input 1.
  // Removing the key for AUTO works because an absent key is read back as AUTO.
  WriteSetting(key->text, input == kCapInputAuto ? nullptr : device->GetInputName(input));
  return input;
}

// Appends to a text that must already be terminated. The part in brackets is for display;
// SplitSource drops it when the text comes back.
void WriteSourceText(char* buffer, size_t size, CCapDrv* driver, CCapDev* device) {
  clprintf(buffer, size, "%s:%s[%s - %s]", driver->GetCode(), device->GetDeviceName(), driver->GetName(),
           device->GetDeviceDescription());
}

// A source text split for use: cut at the first "[", code before the first ":", device name
// after it (null without ":").
struct SourceParts {
  SettingText text;
  const char* code = "";
  const char* device = nullptr;
};

void SplitSource(const char* sourceText, SourceParts* parts) {
  strlcpy(parts->text.text, sourceText ? sourceText : "", sizeof(parts->text.text));
  // The bracket is cut before the colon is sought, so a colon inside the description cannot be
  // taken for the separator. "UVC:Cam[USB - a:b]" gives code "UVC" and device "Cam".
  if (char* bracket = strchr(parts->text.text, '[')) *bracket = '\0';
  parts->code = parts->text.text;
  // Only the first colon splits, so a device name may contain more of them: "NDI:host:1" gives
  // device "host:1".
  if (char* colon = strchr(parts->text.text, ':')) {
    *colon = '\0';
    parts->device = colon + 1;
  }
}

// Both outputs are overwritten even on failure, and the driver may then be set while the device is
// null; go by the result. An empty code finds no driver, and a missing device name takes the
// driver's first selectable device.
bool FindSourceDevice(const SourceParts& parts, CCapDrv** driver, CCapDev** device) {
  *driver = CapFindDriver(parts.code);
  *device = CapFindDevice(*driver, parts.device);
  return *driver && *device;
}

void StoreLogged(const char* key, const char* value) {
  CapLog(LOG_NOTICE, "set %s -> %s", key, value ? value : "");
  WriteSetting(key, value);
}

}  // namespace

CCapDev* CapGetStreamDevice(const char* codeList, const char* prefix) {
  CCapDrv* driver = codeList && codeList[0] != '\0' ? CapFindDriver(codeList) : CapSeekStreamDriver(prefix);
  if (!driver) return nullptr;
  SettingKey key;
  SettingText name;
  ReadStreamDeviceName(prefix, driver->GetCode(), &key, &name);
  CCapDev* device = CapFindDevice(driver, name.text);
  // A stored name that no longer matches falls back to the driver's first selectable device,
  // whereas CapSelectStreamDevice fails in that case.
  return device ? device : CapFindDevice(driver, nullptr);
}

const char* CapGetStreamDeviceName(const char* codeList, const char* prefix) {
  CCapDev* device = CapGetStreamDevice(codeList, prefix);
  return device ? device->GetDeviceName() : nullptr;
}

int CapCopyStreamDeviceName(char* buffer, size_t size, const char* codeList, const char* prefix) {
  return CopyText(buffer, size, CapGetStreamDeviceName(codeList, prefix));
}

const char* CapGetStreamDriverCode(const char* prefix) {
  CCapDrv* driver = CapSeekStreamDriver(prefix);
  return driver ? driver->GetCode() : nullptr;
}

int CapCopyStreamDriverCode(char* buffer, size_t size, const char* prefix) {
  return CopyText(buffer, size, CapGetStreamDriverCode(prefix));
}

int CapSetStreamDriver(const char* codeList, const char* prefix) {
  if (!codeList) return 0;
  // One code with a usable driver is enough, and the list is then stored whole, including codes
  // that have no devices now. "AUTO" needs its own test because the search treats it as a plain
  // code.
  if (!CapFindDriver(codeList) && !IsAuto(codeList)) return 0;
  SettingKey key;
  snprintf(key.text, sizeof(key.text), "%sCaptureDriver", Prefix(prefix));
  WriteSetting(key.text, codeList);
  return 1;
}

int CapSetStreamDevice(const char* codeList, const char* deviceName, const char* prefix) {
  CCapDrv* driver = codeList && codeList[0] != '\0' ? CapFindDriver(codeList) : CapSeekStreamDriver(prefix);
  if (!driver) return 0;
  const char* name = deviceName ? deviceName : "";
  // An empty name passes if the driver has a selectable device, and is stored as empty, which
  // later reads as automatic choice.
  if (!CapFindDevice(driver, name) && !IsAuto(name)) return 0;
  SettingKey key;
  // The key contains the driver code, so each driver keeps its own device choice when the stream
  // moves to another driver and back.
  StreamDeviceKey(prefix, driver->GetCode(), &key);
  WriteSetting(key.text, name);
  return 1;
}

int CapGetInputText(char* buffer, size_t size, const char* codeList, const char* deviceName) {
  if (!StartText(buffer, size)) return 0;
  CCapDev* device = CapFindDevice(DriverOfList(codeList), deviceName);
  // The buffer is already empty here, so 0 and an empty text mean that no device was found; an
  // AUTO input gives "AUTO(-1)" instead.
  if (!device) return 0;
  return WriteStoredInput(buffer, size, device, CapGetStoredInput(device));
}

int CapSetStoredInput(const char* codeList, const char* deviceName, const char* inputText) {
  CCapDev* device = CapFindDevice(DriverOfList(codeList), deviceName);
  if (!device) return 0;
  InputKey key;
  // The result still tells the caller of success when the text names no input: the stored choice
  // is then removed, which means AUTO.
  StoreInput(device, inputText, &key);
  return 1;
}

int CapListDrivers(char* buffer, size_t size, const char* separator) {
  if (!StartText(buffer, size)) return 0;
  strlcpy(buffer, kAutoEntry, size);
  for (int i = 0; i < CapDriverCount(); ++i) {
    CCapDrv* driver = CapDriverAt(i);
    // CapFindDriver would not pick a driver without devices, so it is not offered either.
    if (driver->GetDeviceCount() == 0) continue;
    // The separator goes in front of each entry, after the automatic one, so none is left at the
    // end.
    clprintf(buffer, size, "%s%s[%s]", separator ? separator : "", driver->GetCode(), driver->GetName());
  }
  return TextLength(buffer);
}

int CapListDevices(char* buffer, size_t size, const char* separator, const char* codeList) {
  if (!StartText(buffer, size)) return 0;
  strlcpy(buffer, kAutoEntry, size);
  CCapDrv* driver = DriverOfList(codeList);
  // Without a driver the list still holds the automatic entry, unlike CapListInputs, which returns
  // an empty text when it finds no device.
  const int count = driver ? driver->GetDeviceCount() : 0;
  for (int i = 0; i < count; ++i) {
    CCapDev* device = driver->GetDevice(i);
    if (!device) continue;
    clprintf(buffer, size, "%s%s[%s]", separator ? separator : "", device->GetDeviceName(),
             device->GetDeviceDescription());
  }
  return TextLength(buffer);
}

int CapListInputs(char* buffer, size_t size, const char* separator, const char* codeList, const char* deviceName) {
  if (!StartText(buffer, size)) return 0;
  CCapDev* device = CapFindDevice(DriverOfList(codeList), deviceName);
  return device ? WriteInputList(buffer, size, separator, device) : 0;
}

int CapListSources(char* buffer, size_t size, const char* separator) {
  if (!StartText(buffer, size)) return 0;
  strlcpy(buffer, kAutoEntry, size);
  for (int i = 0; i < CapDriverCount(); ++i) {
    CCapDrv* driver = CapDriverAt(i);
    const int count = driver->GetDeviceCount();
    for (int d = 0; d < count; ++d) {
      CCapDev* device = driver->GetDevice(d);
      if (!device) continue;
      // The separator is added apart from the entry because WriteSourceText also serves
      // CapCopyStreamSourceText, which writes a single source without one.
      strlcat(buffer, separator ? separator : "", size);
      WriteSourceText(buffer, size, driver, device);
    }
  }
  return TextLength(buffer);
}

int CapFindSource(CCapDrv** driverOut, CCapDev** deviceOut, const char* sourceText) {
  const bool automatic = IsAuto(sourceText);
  // A null or empty text and "AUTO" start from the same default list; they part only when that
  // list yields nothing.
  const char* list = !sourceText || sourceText[0] == '\0' || automatic ? kDefaultDriverList : sourceText;
  CCapDrv* driver = nullptr;
  CCapDev* device = nullptr;
  // The colon is not a separator here, as it joins code and device within one source. "BM:Card
  // 1,UVC" tries the device "Card 1" of BM, then the first selectable device of UVC.
  bool found = ForEachToken(list, ",;", [&driver, &device](const char* token) {
    SourceParts parts;
    SplitSource(token, &parts);
    return FindSourceDevice(parts, &driver, &device);
  });
  // Only an explicit "AUTO" widens the search to the first registered driver with devices,
  // whatever its code. It looks at that one driver alone, so the search fails if none of its
  // devices is selectable.
  if (!found && automatic) {
    driver = CapFindDriver(nullptr);
    device = CapFindDevice(driver, nullptr);
    found = driver && device;
  }
  if (!found) {
    CapLog("Source NOT Found");
    return 0;
  }
  // The caller's variables are written only after success, so a failed search leaves them as they
  // were.
  if (driverOut) *driverOut = driver;
  if (deviceOut) *deviceOut = device;
  return 1;
}

int CapGetStreamSource(CCapDrv** driver, CCapDev** device, const char* prefix) {
  SettingKey key;
  SettingText source;
  ReadStreamSource(prefix, &key, &source);
  return CapFindSource(driver, device, source.text);
}

CCapDev* CapGetStreamSourceDevice(const char* prefix) {
  CCapDev* device = nullptr;
  return CapGetStreamSource(nullptr, &device, prefix) ? device : nullptr;
}

int CapCopyStreamSourceText(char* buffer, size_t size, const char* prefix) {
  if (!StartText(buffer, size)) return 0;
  CCapDrv* driver = nullptr;
  CCapDev* device = nullptr;
  if (!CapGetStreamSource(&driver, &device, prefix)) return 0;
  WriteSourceText(buffer, size, driver, device);
  return TextLength(buffer);
}

int CapLoadStreamSource(char* buffer, size_t size, const char* prefix) {
  SettingKey key;
  SettingText source;
  ReadStreamSource(prefix, &key, &source);
  // The copy may be cut or, with a null buffer, skipped, but the result is the length of the
  // source text read. "UVC:Cam" into 4 bytes leaves "UVC" and returns 7, so a result not below the
  // size means the text was cut.
  CopyText(buffer, size, source.text);
  CapLog(LOG_NOTICE, "Load %s -> %s", key.text, source.text);
  return TextLength(source.text);
}

int CapSetStreamSource(const char* code, const char* deviceName, const char* prefix) {
  if (!code) return 0;
  SettingKey sourceKey;
  SettingKey driverKey;
  snprintf(sourceKey.text, sizeof(sourceKey.text), "%sCaptureSource", Prefix(prefix));
  snprintf(driverKey.text, sizeof(driverKey.text), "%sCaptureDriver", Prefix(prefix));
  // Source and driver both go to "AUTO" without a lookup, so this works with no device present.
  // The device keys of the drivers stay as they are.
  if (IsAuto(code)) {
    CapLog(LOG_NOTICE, "ToSetup %s", code);
    WriteSetting(sourceKey.text, "AUTO");
    WriteSetting(driverKey.text, "AUTO");
    return 1;
  }
  const bool named = deviceName && deviceName[0] != '\0';
  SettingText source;
  // Without a device name the format is "%s" alone, and the extra argument is ignored. Leaving out
  // the colon matters: with one, the device would read as an empty name and not as missing.
  snprintf(source.text, sizeof(source.text), named ? "%s:%s" : "%s", code, named ? deviceName : "");
  CapLog(LOG_NOTICE, "ToSetup %s", source.text);
  CCapDrv* driver = nullptr;
  // The lookup comes before the first write, so an unknown source leaves all three settings
  // unchanged.
  if (!CapFindSource(&driver, nullptr, source.text)) return 0;
  SettingKey deviceKey;
  // The key uses the code of the driver found, because the code given may be a list: for "BM,UVC"
  // with only UVC usable, the key ends in "UVC".
  StreamDeviceKey(prefix, driver->GetCode(), &deviceKey);
  StoreLogged(sourceKey.text, source.text);
  StoreLogged(driverKey.text, code);
  // Source, driver and device keys are written together so that both ways of selecting, by source
  // and by driver plus device, agree. With no name the device key is removed, which undoes an
  // earlier fixed choice for that driver.
  StoreLogged(deviceKey.text, named ? deviceName : nullptr);
  return 1;
}

int SourceSetup(const char* sourceText, const char* prefix) {
  SourceParts parts;
  SplitSource(sourceText, &parts);
  CapLog(LOG_NOTICE, "SourceSetup %s -> %s : %s", sourceText ? sourceText : "", parts.code,
         parts.device ? parts.device : "");
  // The split drops the bracketed description, so a full list entry such as "AUTO[Automatic
  // selection]" arrives as plain "AUTO".
  return CapSetStreamSource(parts.code, parts.device, prefix);
}

int GetInputList(char* buffer, size_t size, const char* separator, const char* sourceText) {
  if (!StartText(buffer, size)) return 0;
  SourceParts parts;
  SplitSource(sourceText, &parts);
  CapLog(LOG_NOTICE, "GetInputList %s -> %s : %s", sourceText ? sourceText : "", parts.code,
         parts.device ? parts.device : "");
  // A source without a colon gets no input list, although the lookup below would accept it and
  // take the first selectable device, as GetInputName does.
  if (!parts.device) return 0;
  CCapDrv* driver = nullptr;
  CCapDev* device = nullptr;
  if (!FindSourceDevice(parts, &driver, &device)) return 0;
  return WriteInputList(buffer, size, separator, device);
}

int GetInputName(char* buffer, size_t size, const char* sourceText) {
  if (!StartText(buffer, size)) return 0;
  SourceParts parts;
  SplitSource(sourceText, &parts);
  const char* text = sourceText ? sourceText : "";
  const char* deviceText = parts.device ? parts.device : "";
  CapLog(LOG_NOTICE, "GetInputName %s -> %s : %s", text, parts.code, deviceText);
  CCapDrv* driver = nullptr;
  CCapDev* device = nullptr;
  if (!FindSourceDevice(parts, &driver, &device)) return 0;
  // The stored text is checked against the inputs the device has now, so a name it no longer
  // offers comes back as AUTO.
  const int input = CapGetStoredInput(device);
  CapLog("GetInputName %s -> %s : %s -> %i", text, parts.code, deviceText, input);
  return WriteStoredInput(buffer, size, device, input);
}

int SetInputName(const char* sourceText, const char* inputText) {
  SourceParts parts;
  SplitSource(sourceText, &parts);
  CapLog(LOG_NOTICE, "SetInputName %s -> %s : %s : %s", sourceText ? sourceText : "", parts.code,
         parts.device ? parts.device : "", inputText ? inputText : "");
  CCapDrv* driver = nullptr;
  CCapDev* device = nullptr;
  if (!FindSourceDevice(parts, &driver, &device)) return 0;
  InputKey key;
  // The key is filled in by StoreInput and used below for the log line.
  const int input = StoreInput(device, inputText, &key);
  if (input == kCapInputAuto) {
    CapLog("Switch to AUTO");
  } else {
    CapLog("Det %s to %s", key.text, device->GetInputName(input));
  }
  // Success means that the device was found. An input text that matches nothing also ends here,
  // with the stored input removed and AUTO in force.
  return 1;
}
