// The front panel's serial port answers key requests with bytes the program does not control,
// and the panel's path file names the port: any key report decodes to a key code or "no key",
// and any path file gives a bounded, trimmed device path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "appliance/LcdPanel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int newPanel = data[0] & 1;
  for (size_t offset = 1; offset < size; offset += 2) {
    const int key = LcdDecodeKeyReport(data + offset, size - offset, newPanel);
    if (key < kLcdKeyNone || key > kLcdKeyDown) std::abort();
    if (key != kLcdKeyNone && data[offset] != 0xFD) std::abort();
  }
  char path[64];
  LcdDevicePathFromFile(reinterpret_cast<const char*>(data + 1), size - 1, "fallback", path, sizeof(path));
  const size_t length = strlen(path);
  if (length >= sizeof(path)) std::abort();
  if (size - 1 >= 3 && length > 0 && (path[0] == ' ' || path[0] == '\r' || path[0] == '\n' || path[0] == '\t'))
    std::abort();
  return 0;
}
