// Linked as encoder is (every archive whole), this program checks on the first line of main
// what the global objects built before it: still one thread, the modules in their walk order,
// the capture drivers, the frame-set pool, the log ring, the stream's sound and the AIFF rate
// table. It is linked twice, the second time with the archives in reverse order; both must pass.
// Exit status 0 when everything holds; each fault is printed.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/CaptureDriver.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "capture/CaptureRegistry.h"
#include "capture/filesource/SoundFileReader.h"
#include "framework/Logger.h"
#include "framework/Modules.h"

namespace {

int g_faults = 0;

void Expect(bool holds, const std::string& what) {
  if (holds) return;
  fprintf(stderr, "FAULT: %s\n", what.c_str());
  ++g_faults;
}

int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(tasks);
  return count;
}

std::string ModuleNames(Modules::ModuleList& list) {
  std::string names;
  list.ForEach([&](Modules::ModuleEntry* entry) { names += std::string(entry->key->GetName()) + " "; });
  return names;
}

// The names in walk order of the modules this build has, out of the wanted order.
bool InOrder(const std::string& names, const std::vector<std::string>& wanted) {
  std::string expected;
  for (const std::string& name : wanted) {
    if (names.find(name + " ") != std::string::npos) expected += name + " ";
  }
  return names == expected;
}

void CheckModules() {
  Modules::ModuleRegistry& modules = Modules::ProgramModules();
  const std::string early = ModuleNames(modules.Early());
  const std::string late = ModuleNames(modules.Late());
  Expect(early == "SmpUtils CpuControl SystemTimer ", "early modules in order: " + early);
  Expect(InOrder(late, {"Preview", "PhpLcd", "FileOverlay", "TimeSync"}), "late modules in order: " + late);
  Expect(late.find("PhpLcd ") != std::string::npos, "the control socket module: " + late);
}

void CheckCapture() {
  Expect(CapDriverCount() >= 1 && strcmp(CapDriverAt(0)->GetCode(), "FSRC") == 0,
         "the file source first in the capture registry");
  const CaptureFrontState& front = CaptureFront();
  Expect(front.pool != nullptr, "the frame-set pool built");
  if (front.pool) {
    int sized = 0;
    for (unsigned i = 0; i < kFrameSetPoolSize; ++i) sized += front.pool[i].rawData.Capacity() == 24576 ? 1 : 0;
    Expect(kFrameSetPoolSize == 300 && sized == 300, "300 frame sets with 24576-byte raw buffers");
  }
  const AudioFormat& audio = g_CaptureFormats.audio;
  Expect(audio.rate == 48000 && audio.channels == 2 && audio.bits == 16 && audio.codec == 0,
         "the stream's sound 48000 Hz, 2 channels, 16 bits, AAC");
}

void CheckTables() {
  Expect(LogRing.Capacity() == 16384, "the 16384-byte log ring");
  uint8_t key[10] = {};
  AiffRateKey(44100, key);
  const uint8_t expected[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  Expect(memcmp(key, expected, sizeof(key)) == 0 && AiffRateOfKey(expected) == 44100,
         "the AIFF rate table's 44100 Hz");
}

}  // namespace

int main() {
  Expect(ThreadCount() == 1, "one thread before main, found " + std::to_string(ThreadCount()));
  CheckModules();
  CheckCapture();
  CheckTables();
  if (g_faults == 0) printf("global objects in order\n");
  return g_faults == 0 ? 0 : 1;
}
