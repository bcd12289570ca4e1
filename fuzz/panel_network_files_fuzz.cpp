// The panel reads the interfaces file and the route file, whose contents the program does not
// control: any contents give a method and a gateway or none, never a read past the text.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "appliance/LcdAdapters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the length of the adapter name taken from the input's end.
  const size_t nameLength = std::min<size_t>(data[0] % 17, size - 1);
  const std::string name(reinterpret_cast<const char*>(data + size - nameLength), nameLength);
  // A copy of exactly the text, so that a read past it is caught.
  const size_t textSize = size - 1 - nameLength;
  char* text = static_cast<char*>(malloc(textSize ? textSize : 1));
  if (textSize) memcpy(text, data + 1, textSize);
  const LcdAdapterMethod method = LcdInterfacesMethod(text, textSize, name.c_str());
  if (method != LcdAdapterMethod::kNone && method != LcdAdapterMethod::kStatic && method != LcdAdapterMethod::kDhcp)
    std::abort();
  uint32_t gateway = 0x12345678;
  const bool found = LcdRouteGateway(text, textSize, name.c_str(), &gateway);
  if (!found && gateway != 0x12345678) std::abort();
  free(text);
  return 0;
}
