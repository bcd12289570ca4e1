// testclip: writes a test clip for the file source, a raw ".yuv" video with its ".wav" sound
// (TestClipPattern.h tells what they hold).
//   testclip BASE [WIDTH HEIGHT FRAMES RATE100 SAMPLING]
// writes BASE.yuv and BASE.wav; defaults 1280 720 50 2500 1 (50 frames of 1280 x 720 4:2:2 at
// 25 fps).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestClipPattern.h"
#include "tools/common/ToolUsage.h"

namespace {

bool ParseField(const char* text, uint32_t low, uint32_t high, uint32_t* value) {
  char* end = nullptr;
  const unsigned long number = strtoul(text, &end, 10);
  if (end == text || *end != '\0' || number < low || number > high) return false;
  *value = uint32_t(number);
  return true;
}

constexpr const char* kUsage =
    "usage: testclip BASE [WIDTH HEIGHT FRAMES RATE100 SAMPLING]\n"
    "Writes a test clip for the file source: BASE.yuv (raw pictures behind a 16-byte header) and\n"
    "BASE.wav (its sound). Defaults 1280 720 50 2500 1: 50 frames of 1280 x 720 4:2:2 at 25 fps.\n"
    "  WIDTH 320..1920 and HEIGHT 240..1080, both even; FRAMES 1..65535; RATE100 the frame rate\n"
    "  times 100, 100..6000; SAMPLING 0 (4:2:0) or 1 (4:2:2)\n";

}  // namespace

int main(int argc, char** argv) {
  if (ToolAsksForUsage(argc, argv)) return ToolPrintUsage(kUsage);
  if (argc != 2 && argc != 7) return ToolUsageError(kUsage);
  ClipShape shape;
  if (argc == 7 && !(ParseField(argv[2], 320, 1920, &shape.width) && ParseField(argv[3], 240, 1080, &shape.height) &&
                     ParseField(argv[4], 1, 65535, &shape.frames) && ParseField(argv[5], 100, 6000, &shape.rate) &&
                     ParseField(argv[6], 0, 1, &shape.sampling))) {
    return ToolUsageError(kUsage);
  }
  if (shape.width % 2 != 0 || shape.height % 2 != 0) return ToolUsageError(kUsage);
  std::string reason;
  if (!WriteClipFiles(shape, argv[1], &reason)) {
    fprintf(stderr, "testclip: %s\n", reason.c_str());
    return 1;
  }
  printf("testclip: %s.yuv and %s.wav: %ux%u %s, %u frames at %.2f fps\n", argv[1], argv[1], shape.width, shape.height,
         shape.sampling == 0 ? "4:2:0" : "4:2:2", shape.frames, shape.rate / 100.0);
  return 0;
}
