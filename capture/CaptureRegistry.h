// The process-wide table of capture drivers and the selection of a stream's driver, device and
// video input from the settings.
//
// Drivers register from their static initialisers before main; CaptureSystemInit probes them
// once at start-up, and a driver registered later is probed at once. A driver is never removed.
// The registry takes no lock: it relies on the drivers only ever adding devices.
//
// Settings (through the section given to CaptureSystemInit; "%s" first is the stream prefix,
// empty for the capture chain):
//   "%sCaptureDriver"     driver codes in order of preference, separated by ",", ":" or ";",
//                         or "AUTO"; default kDefaultDriverList
//   "%sCaptureDevice%s"   device name for that driver code, or "AUTO"
//   "%sCaptureSource"     sources "code[:device]" separated by "," or ";", or "AUTO"
//   "%s_%s_Vinp"          name of the video input of that driver code and device; absent: AUTO
// Driver codes and device names compare byte for byte, input names ignoring case. Log lines go
// to the tag "CAPI".
#pragma once

class CCapDrv;
class CCapDev;
class CProfSect;

constexpr int kMaxCaptureDrivers = 32;
constexpr const char* kDefaultDriverList = "BM,QUOR,USBC,UVC,NDI,MIPI,FSRC";

// Appends the driver: 1, or 0 when the table is full or the driver is null. Once the capture
// system is up, the driver is probed at once.
int RegisterCaptureDriver(CCapDrv* driver);
// Probes every registered driver with the section (kept for every later setting) and enumerates
// their devices; returns the sum of the probe results. Only the first call does anything.
int CaptureSystemInit(CProfSect* section);
// Every driver refreshes its device list; returns the number of drivers.
int CaptureUpdateDevices();

int CapDriverCount();
CCapDrv* CapDriverAt(int index);
// The section of CaptureSystemInit (one without a store before that).
CProfSect* CapSettings();

// The first registered driver with devices whose code is a token of the list, tokens tried in
// order; for a null list the first driver with devices. Null when none.
CCapDrv* CapFindDriver(const char* codeList);
// The driver of the stream's "%sCaptureDriver", else of the default list.
CCapDrv* CapSeekStreamDriver(const char* prefix);
// The device of that name; for a null or empty name the first selectable one, in index order.
CCapDev* CapFindDevice(CCapDrv* driver, const char* name);
// An input number of the device from a decimal text or an input name; -1 (AUTO) when the text
// names no input of the device.
int CapParseInputName(CCapDev* device, const char* text);

// The capture chain's choice: driver and device of the stored settings, with no fall-back to
// other drivers or devices. 1 with the outputs written (when not null), else 0.
int CapSelectStreamDevice(CCapDrv** driver, CCapDev** device, const char* prefix);
// The stored video input of the device, or -1 (AUTO).
int CapGetStoredInput(CCapDev* device);

// Empties the table and takes the capture system down again (tests).
void CaptureRegistryReset();
