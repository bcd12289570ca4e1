/*
 * Builds one driver object on first use, registers it during start-up and lets Probe give it a
 * single device. The function-local static hands the same object to a caller from another unit's
 * initialiser, whichever runs first. The emergency-exit hook reaches the devices through that
 * accessor.
 */
#include "capture/quorvel/QuorvelDriver.h"

#include "capture/CaptureRegistry.h"
#include "capture/filesource/FileSourceDriver.h"
#include "framework/Logger.h"
#include "framework/system/SystemProcess.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "QUOR";

CQuorDrv* BuildAndRegister() {
  // The file source registers first, whichever unit's initialiser runs first.
  FileSourceDriver();
  auto* driver = new CQuorDrv;  // lives to the end of the program, as every driver
  RegisterCaptureDriver(driver);
  return driver;
}

// Its initialiser forces the registration; otherwise the driver would register only when something
// first called QuorvelDriver.
[[maybe_unused]] CQuorDrv* g_registeredBeforeMain = QuorvelDriver();

}  // namespace

CQuorDrv* QuorvelDriver() {
  static CQuorDrv* driver = BuildAndRegister();
  return driver;
}

void QuorTransportDestroyAtExit() { QuorvelDriver()->DestroyAtExit(); }

void CQuorDrv::DestroyAtExit() {
  devices_.ForEach([](CQuorDriver* device) { device->DestroyAtExit(); });
}

int CQuorDrv::Probe(CProfSect* section) {
  // A repeated probe keeps the existing device and doesn't register the exit hook again.
  if (devices_.Count() != 0) return 1;
  char folder[257];
  char file[257];
  if (section) {
    section->GetString("QuorFolder", folder, "/tmp", sizeof(folder));
    section->GetString("QuorFile", file, "orvane", sizeof(file));
  }
  auto* device = new CQuorDriver(section);
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "Using memory Mapped access");
  devices_.Append(device);
  SystemEmergencyCallRegister(QuorTransportDestroyAtExit);
  return devices_.Count() != 0 ? 1 : 0;
}
