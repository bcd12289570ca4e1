/*
 * Turns the list of file names in the settings into capture devices and registers the driver that
 * owns them. Registration happens during static initialisation, through a function that builds the
 * driver on its first call, so it does not depend on which source file is initialised first.
 * Probing then opens each named file once to measure it and creates a device for those long
 * enough.
 */
#include "capture/filesource/FileSourceDriver.h"

#include <sys/stat.h>

#include <cstdio>

#include "capture/CaptureRegistry.h"
#include "capture/CaptureSettings.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "FSRC";

CFsrcDrv* BuildAndRegister() {
  auto* driver = new CFsrcDrv;  // lives to the end of the program, as every driver
  RegisterCaptureDriver(driver);
  return driver;
}

[[maybe_unused]] CFsrcDrv* g_registeredBeforeMain = FileSourceDriver();

// The size of a file that can be opened for reading, or -1.
long ReadableFileSize(const char* name) {
  FILE* file = fopen(name, "rb");
  if (!file) return -1;
  struct stat status {};
  // A failed size query gives the same -1 as a file that cannot be opened, so ProbeFile reports
  // both as not found.
  const long size = fstat(fileno(file), &status) == 0 ? long(status.st_size) : -1;
  fclose(file);
  return size;
}

}  // namespace

CFsrcDrv* FileSourceDriver() {
  static CFsrcDrv* driver = BuildAndRegister();
  return driver;
}

CFsrcDrv::~CFsrcDrv() {
  while (CFsrcDriver* device = devices_.RemoveHead()) delete device;
}

void CFsrcDrv::ProbeFile(const char* name, CProfSect* section) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "seek %s", name);
  const long size = ReadableFileSize(name);
  if (size < 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Source file \"%s\" not found", name);
    return;
  }
  if (size < kShortestFile) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Source file \"%s\" too short %li bytes", name, size);
    return;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "Source file \"%s\" found %li bytes", name, size);
  // The number is the count before appending, so a rejected name leaves no gap: with the second of
  // three files missing, the others become 0 and 1.
  devices_.Append(new CFsrcDriver(int(devices_.Count()), name, section));
}

int CFsrcDrv::Probe(CProfSect* section) {
  SettingText names;
  section->GetString("FileSource", names.text, "test.yuv", sizeof(names.text));
  LogPrint(LOG_INFO, LogTimer(), kTag, "string %s", names.text);
  ForEachToken(names.text, ",", [&](const char* name) {
    ProbeFile(name, section);
    return false;
  });
  return devices_.Count() != 0 ? 1 : 0;
}
