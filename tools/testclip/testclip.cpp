// testclip: writes a test clip for the file source, a raw ".yuv" video with its ".wav" sound
// (TestClipPattern.h tells what they hold).
//   testclip BASE [WIDTH HEIGHT FRAMES RATE100 SAMPLING]
// writes BASE.yuv and BASE.wav; defaults 1280 720 50 2500 1 (50 frames of 1280 x 720 4:2:2 at
// 25 fps).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestClipPattern.h"

namespace {

bool ParseField(const char* text, uint32_t low, uint32_t high, uint32_t* value) {
  char* end = nullptr;
  const unsigned long number = strtoul(text, &end, 10);
  if (end == text || *end != '\0' || number < low || number > high) return false;
  *value = uint32_t(number);
  return true;
}

int Usage() {
  fprintf(stderr,
          "usage: testclip BASE [WIDTH HEIGHT FRAMES RATE100 SAMPLING]\n"
          "  width 320..1920 (even), height 240..1080 (even), frames 1..65535, rate100 100..6000, sampling 0|1\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 7) return Usage();
  ClipShape shape;
  if (argc == 7 && !(ParseField(argv[2], 320, 1920, &shape.width) && ParseField(argv[3], 240, 1080, &shape.height) &&
                     ParseField(argv[4], 1, 65535, &shape.frames) && ParseField(argv[5], 100, 6000, &shape.rate) &&
                     ParseField(argv[6], 0, 1, &shape.sampling))) {
    return Usage();
  }
  if (shape.width % 2 != 0 || shape.height % 2 != 0) return Usage();
  std::string reason;
  if (!WriteClipFiles(shape, argv[1], &reason)) {
    fprintf(stderr, "testclip: %s\n", reason.c_str());
    return 1;
  }
  printf("testclip: %s.yuv and %s.wav: %ux%u %s, %u frames at %.2f fps\n", argv[1], argv[1], shape.width, shape.height,
         shape.sampling == 0 ? "4:2:0" : "4:2:2", shape.frames, shape.rate / 100.0);
  return 0;
}
