// The Quorvel capture driver ("QUOR", "Quorvel"): one device, "Plugin0", the encoder's end of the
// shared-memory link with the host plug-in (QuorvelDevice.h). Registered second among the
// drivers, after the file source, whatever the link order.
#pragma once

#include "capture/CaptureDriver.h"
#include "capture/quorvel/QuorvelDevice.h"
#include "framework/system/SystemTailer.h"

class CQuorDrv : public CCapDrv {
 public:
  CQuorDrv() = default;
  // Leaves the devices alone: a device may still be in use at exit.
  ~CQuorDrv() override = default;

  int Available() override { return 1; }
  const char* GetCode() override { return "QUOR"; }
  const char* GetName() override { return "Quorvel"; }
  // Creates the device "Plugin0"; non-zero when the list holds a device.
  int Probe(CProfSect* section) override;
  void UpdateDevices() override {}
  int GetDeviceCount() override { return int(devices_.Count()); }
  CCapDev* GetDevice(int index) override { return devices_.Find(index); }

  // Runs the emergency-exit teardown of every device.
  void DestroyAtExit();

 private:
  CTailer<CQuorDriver, int, false> devices_;
};

// The program's Quorvel driver.
CQuorDrv* QuorvelDriver();
