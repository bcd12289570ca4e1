// A capture driver: one kind of source (DeckLink cards, the Quorvel shared-memory link, the file
// source) with its list of devices. Drivers register themselves with the registry
// (CaptureRegistry.h) before main and live to the end of the program; they only ever add devices
// to their lists, so a device pointer once handed out stays valid.
#pragma once

class CCapDev;
class CProfSect;

class CCapDrv {
 public:
  virtual ~CCapDrv() = default;

  // 1 when the driver can be used.
  virtual int Available() = 0;
  // Short code used in settings keys and selection lists ("BM", "QUOR", "FSRC").
  virtual const char* GetCode() = 0;
  virtual const char* GetName() = 0;
  // Looks for devices with the settings of the section and builds them; non-zero when the
  // driver can be used. Called once by the registry.
  virtual int Probe(CProfSect* section) = 0;
  // Refreshes the device list.
  virtual void UpdateDevices() = 0;
  virtual int GetDeviceCount() = 0;
  // The device whose device index equals the argument, or null.
  virtual CCapDev* GetDevice(int index) = 0;
};
