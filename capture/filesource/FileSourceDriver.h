// The file-source capture driver ("FSRC", "File"): one device per video file named by the
// setting "FileSource" (file names separated by ","; default "test.yuv") that exists and holds
// more than 16 bytes when the driver is probed. Devices are numbered 0, 1, ... in the order their
// files were found and live as long as the driver.
#pragma once

#include "capture/CaptureDriver.h"
#include "capture/filesource/FileSourceDevice.h"
#include "framework/system/SystemTailer.h"

class CFsrcDrv : public CCapDrv {
 public:
  static constexpr long kShortestFile = 17;

  CFsrcDrv() = default;
  ~CFsrcDrv() override;

  int Available() override { return 1; }
  const char* GetCode() override { return "FSRC"; }
  const char* GetName() override { return "File"; }
  // Creates the devices; non-zero when at least one exists. Logs under the tag "FSRC".
  int Probe(CProfSect* section) override;
  void UpdateDevices() override {}
  int GetDeviceCount() override { return int(devices_.Count()); }
  CCapDev* GetDevice(int index) override { return devices_.Find(index); }

 private:
  void ProbeFile(const char* name, CProfSect* section);

  CTailer<CFsrcDriver, int, false> devices_;
};

// The program's file-source driver, registered first among the capture drivers.
CFsrcDrv* FileSourceDriver();
