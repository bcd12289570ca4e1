#include "codec/coding/CodecLibrary.h"

#include "codec/coding/ZemlInit.h"
#include "framework/xml/Profile.h"

namespace {

// The built-in codec: its generation, version and limits, until its descriptor carries them.
constexpr int kBuiltInGeneration = 5;
constexpr uint32_t kBuiltInCodecVersion = 5102;
constexpr int kMaxSampling = 2;
constexpr int kMaxBitDepth = 12;

// The codec's picture sizes (its frame-size table, in table order).
constexpr int kSizeTable[64] = {
    16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
    208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
    464,  480,  496,  512,  528,  544,  560,  576,  2880, 640,  704,  720,  768,  800,  960,  1024,
    1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 1360, 3072, 2048, 2720, 2560, 3840, 4096, 4560};

}  // namespace

uint32_t CodecLibVersion() { return kBuiltInCodecVersion; }
uint32_t CodecLibLevel() { return kBuiltInGeneration; }
int CodecLibMaxSampling() { return kMaxSampling; }
int CodecLibMaxBitDepth() { return kMaxBitDepth; }

int CodecLibQuery(int width, int) {
  int best = 0;
  int bestDistance = 999999;
  for (int size : kSizeTable) {
    if (size % 16 != 0 || size > width) continue;
    if (size == width) return size;
    if (width - size < bestDistance) {
      bestDistance = width - size;
      best = size;
    }
  }
  return best;
}

int SelectCodecLibrary() {
  // Generation 5 is the only library there is: any other stored choice leaves it in use.
  (void)g_ProfSect.GetInt("ZemlVer", kBuiltInGeneration);
  return ZemlInit();
}
