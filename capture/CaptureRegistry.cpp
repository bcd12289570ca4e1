/*
 * Holds the table of capture drivers and resolves codes, device names and input texts to entries
 * of it. Drivers register first, usually before main; CaptureSystemInit then probes them and keeps
 * the settings section that CapSettings hands to later reads. A selection runs from the stored
 * driver list through CapFindDriver to a driver with devices, then through CapFindDevice to one of
 * its devices. The table is shared by all these calls without a lock, so the order in which a slot
 * and the count are written matters.
 */
#include "capture/CaptureRegistry.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "capture/CaptureDevice.h"
#include "capture/CaptureDriver.h"
#include "capture/CaptureSettings.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"

namespace {

// Slots below count hold registered drivers; slots from count on carry no meaning, even if a
// pointer is still in them.
struct Registry {
  CCapDrv* drivers[kMaxCaptureDrivers] = {};
  std::atomic<int> count{0};
  bool up = false;
  CProfSect* section = nullptr;
};

// Built at the first call, so a driver registering from a static initialiser finds it ready
// whatever the order of the translation units. It is never deleted, which keeps it usable while
// static objects are destroyed at exit.
Registry& Table() {
  static Registry* registry = new Registry;
  return *registry;
}

// Probes one driver and logs what it found; returns the probe's result.
int ProbeDriver(CCapDrv* driver, CProfSect* section) {
  CapLog("Capture driver %s probe", driver->GetCode());
  const int found = driver->Probe(section);
  if (found != 0) {
    CapLog("Capture driver %s probed, found %i devices", driver->GetCode(), driver->GetDeviceCount());
  } else {
    CapLog("Capture driver %s probed, no supported devices found", driver->GetCode());
  }
  return found;
}

// A driver with the right code but no devices is passed over, so that CapFindDriver goes on to the
// next code of its list.
CCapDrv* FirstDriverWithCode(const char* code) {
  for (int i = 0; i < CapDriverCount(); ++i) {
    CCapDrv* driver = CapDriverAt(i);
    if (driver->GetDeviceCount() != 0 && strcmp(driver->GetCode(), code) == 0) return driver;
  }
  return nullptr;
}

// A whole decimal text without a range error, in int.
bool ParseWholeNumber(const char* text, int* value) {
  char* end = nullptr;
  // strtol sets errno on a range error but never clears it, so an old ERANGE would otherwise
  // reject a good number.
  errno = 0;
  const long number = strtol(text, &end, 10);
  // "2" passes; an empty text fails because no digit was read, and "2x" because text is left over.
  if (end == text || *end != '\0' || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
  *value = int(number);
  return true;
}

}  // namespace

int RegisterCaptureDriver(CCapDrv* driver) {
  Registry& table = Table();
  const int count = table.count.load();
  if (!driver || count >= kMaxCaptureDrivers) return 0;
  table.drivers[count] = driver;
  // The count goes up only after the slot is filled, so a reader that sees the new count also
  // finds the driver pointer.
  table.count.store(count + 1);
  if (table.up) {
    if (ProbeDriver(driver, table.section) != 0) CaptureUpdateDevices();
  }
  return 1;
}

int CaptureSystemInit(CProfSect* section) {
  Registry& table = Table();
  if (table.up) return 0;
  CapLog("Capture system initialization");
  table.section = section;
  int found = 0;
  // The up flag is still false here: a driver registered from within a probe is only appended, and
  // the loop, which reads the count anew on each pass, probes it once.
  for (int i = 0; i < CapDriverCount(); ++i) found += ProbeDriver(CapDriverAt(i), section);
  table.up = true;
  CaptureUpdateDevices();
  CapLog("Total %i devices found", found);
  return found;
}

int CaptureUpdateDevices() {
  for (int i = 0; i < CapDriverCount(); ++i) {
    CCapDrv* driver = CapDriverAt(i);
    CapLog("Capture driver %s update devices", driver->GetCode());
    driver->UpdateDevices();
  }
  return CapDriverCount();
}

int CapDriverCount() { return Table().count.load(); }

CCapDrv* CapDriverAt(int index) {
  return index >= 0 && index < CapDriverCount() ? Table().drivers[index] : nullptr;
}

CProfSect* CapSettings() {
  static CProfSect none;
  CProfSect* section = Table().section;
  // Before CaptureSystemInit the empty section stands in, so callers need no null check.
  return section ? section : &none;
}

CCapDrv* CapFindDriver(const char* codeList) {
  CapLog("Seek Driver \"%s\"", codeList ? codeList : "ANY");
  CCapDrv* found = nullptr;
  if (!codeList) {
    for (int i = 0; i < CapDriverCount() && !found; ++i) {
      if (CapDriverAt(i)->GetDeviceCount() != 0) found = CapDriverAt(i);
    }
  } else {
    // Returning true ends the walk at the first code that has a driver with devices: with "BM,UVC"
    // and no BM devices, the UVC driver is taken.
    ForEachToken(codeList, ":,;", [&found](const char* code) {
      found = FirstDriverWithCode(code);
      return found != nullptr;
    });
  }
  if (!found) {
    CapLog("Driver NOT Found");
    return nullptr;
  }
  CapLog("Found Driver %s", found->GetCode());
  return found;
}

CCapDrv* CapSeekStreamDriver(const char* prefix) {
  SettingText list;
  ReadStreamDriverList(prefix, &list);
  CCapDrv* driver = CapFindDriver(list.text);
  // "AUTO" is sought here like an ordinary code; when no driver carries it, the default list
  // decides.
  return driver ? driver : CapFindDriver(kDefaultDriverList);
}

CCapDev* CapFindDevice(CCapDrv* driver, const char* name) {
  if (!driver) return nullptr;
  const bool anyName = !name || name[0] == '\0';
  const int count = driver->GetDeviceCount();
  for (int i = 0; i < count; ++i) {
    CCapDev* device = driver->GetDevice(i);
    if (!device) continue;
    // Selectability counts only when no name is given; a device asked for by name is returned even
    // if it is not selectable.
    if (anyName ? device->IsSelectable() != 0 : strcmp(device->GetDeviceName(), name) == 0) return device;
  }
  return nullptr;
}

int CapParseInputName(CCapDev* device, const char* text) {
  if (!device || !text) return kCapInputAuto;
  const int inputs = device->GetInputCount();
  int number = 0;
  // A number settles the matter before names are compared: "2" on a device with two inputs gives
  // AUTO, even if an input were called "2".
  if (ParseWholeNumber(text, &number)) return number >= 0 && number < inputs ? number : kCapInputAuto;
  for (int input = 0; input < inputs; ++input) {
    const char* name = device->GetInputName(input);
    if (name && strcasecmp(name, text) == 0) return input;
  }
  return kCapInputAuto;
}

int CapSelectStreamDevice(CCapDrv** driverOut, CCapDev** deviceOut, const char* prefix) {
  CaptureUpdateDevices();
  SettingText list;
  ReadStreamDriverList(prefix, &list);
  // "AUTO" becomes the default list before the search, because a failed search ends the selection
  // here instead of falling back.
  CCapDrv* driver = CapFindDriver(IsAuto(list.text) ? kDefaultDriverList : list.text);
  if (!driver) {
    CapLog(LOG_ERROR, "No active drivers found for stream %s", Prefix(prefix));
    return 0;
  }
  CapLog("CaptureDriver selected: %s", driver->GetCode());
  SettingKey key;
  SettingText name;
  ReadStreamDeviceName(prefix, driver->GetCode(), &key, &name);
  CapLog("Seek %s \"%s\"", key.text, name.text);
  CCapDev* device = CapFindDevice(driver, name.text);
  if (!device) {
    CapLog(LOG_ERROR, "No active devices found for stream %s", Prefix(prefix));
    return 0;
  }
  CapLog("CaptureDevice selected: %s", device->GetDeviceName());
  if (driverOut) *driverOut = driver;
  if (deviceOut) *deviceOut = device;
  return 1;
}

int CapGetStoredInput(CCapDev* device) {
  if (!device) return kCapInputAuto;
  SettingText input;
  ReadStoredInputName(device, &input);
  // An absent key reads as "-1", which parses as a number below the first input and so comes out
  // as AUTO.
  return CapParseInputName(device, input.text);
}

void CaptureRegistryReset() {
  Registry& table = Table();
  // With the count at 0 the old pointers are out of reach; the driver objects themselves are not
  // deleted and may register again.
  table.count.store(0);
  table.up = false;
  table.section = nullptr;
}
