#include "frames/VideoPack.h"

namespace {

// How a code's row length follows from its width.
enum class RowRule : uint8_t {
  kNone,            // planar, semi-planar, raw or compressed: no packed row
  kFourRoundTo256,  // 4 bytes a pixel, the row rounded up to a multiple of 256
  kV210Groups,      // 128 bytes per started group of 48 pixels
  kTwo,             // bytes per pixel
  kFour,
  kSix,
  kEight,
  kR12L,            // 36 bits a pixel, rounded down to whole bytes
};

struct PackInfo {
  VideoPack code;
  const char* text;
  uint8_t sampling;
  bool rgb;
  uint8_t bits;
  RowRule row;
};

constexpr PackInfo kPacks[] = {
    {kVideoPackR210, "R210", 2, true, 10, RowRule::kFourRoundTo256},
    {kVideoPackR10B, "R10B", 2, true, 10, RowRule::kFourRoundTo256},
    {kVideoPackR10L, "R10L", 2, true, 10, RowRule::kFourRoundTo256},
    {kVideoPackV210, "V210", 1, false, 10, RowRule::kV210Groups},
    {kVideoPackV410, "V410", 2, false, 10, RowRule::kFour},
    {kVideoPackAB30, "AB30", 2, true, 10, RowRule::kFour},
    {kVideoPackAR30, "AR30", 2, true, 10, RowRule::kFour},
    {kVideoPackRGBA, "RGBA", 2, true, 8, RowRule::kFour},
    {kVideoPackBGRA, "BGRA", 2, true, 8, RowRule::kFour},
    {kVideoPackARGB, "ARGB", 2, true, 8, RowRule::kFour},
    {kVideoPackVUYA, "VUYA", 2, false, 8, RowRule::kFour},
    {kVideoPackYUY2, "YUY2", 1, false, 8, RowRule::kTwo},
    {kVideoPackYVYU, "YVYU", 1, false, 8, RowRule::kTwo},
    {kVideoPackUYVY, "UYVY", 1, false, 8, RowRule::kTwo},
    {kVideoPackB565, "B565", 2, true, 6, RowRule::kTwo},
    {kVideoPackL565, "L565", 2, true, 6, RowRule::kTwo},
    {kVideoPackB64A, "B64A", 2, true, 16, RowRule::kEight},
    {kVideoPackL64A, "L64A", 2, true, 16, RowRule::kEight},
    {kVideoPackA46L, "A46L", 2, true, 16, RowRule::kEight},
    {kVideoPackB48R, "B48R", 2, true, 16, RowRule::kSix},
    {kVideoPackL48R, "L48R", 2, true, 16, RowRule::kSix},
    {kVideoPackR12L, "R12L", 2, true, 12, RowRule::kR12L},
    {kVideoPackNV12, "NV12", 0, false, 8, RowRule::kNone},
    {kVideoPackNV21, "NV21", 0, false, 8, RowRule::kNone},
    {kVideoPackNV16, "NV16", 1, false, 8, RowRule::kNone},
    {kVideoPackNV61, "NV61", 1, false, 8, RowRule::kNone},
    {kVideoPackNV24, "NV24", 2, false, 8, RowRule::kNone},
    {kVideoPackNV42, "NV42", 2, false, 8, RowRule::kNone},
    {kVideoPackPLAN, "PLAN", 2, false, 8, RowRule::kNone},
    {kVideoPackBLAN, "BLAN", 2, false, 8, RowRule::kNone},
    {kVideoPackRAW0, "RAW", 2, false, 8, RowRule::kNone},
    {kVideoPackMJPG, "JPEG", 2, false, 8, RowRule::kNone},
    {kVideoPackQTFR, "QT", 2, false, 8, RowRule::kNone},
    {kVideoPackDVFR, "DV", 2, false, 8, RowRule::kNone},
};

constexpr PackInfo kUnknown = {0, "EMPTY", 2, false, 8, RowRule::kNone};

const PackInfo& Find(VideoPack code) {
  for (const PackInfo& info : kPacks) {
    if (info.code == code) return info;
  }
  return kUnknown;
}

}  // namespace

VideoPack VideoPackKnown(VideoPack code) { return Find(code).code; }

const char* TextVideoPack(VideoPack code) { return Find(code).text; }

uint32_t VideoPackBytes(VideoPack code, uint32_t width) {
  switch (Find(code).row) {
    case RowRule::kFourRoundTo256: return (4 * width + 255) / 256 * 256;
    case RowRule::kV210Groups: return (width + 47) / 48 * 128;
    case RowRule::kTwo: return 2 * width;
    case RowRule::kFour: return 4 * width;
    case RowRule::kSix: return 6 * width;
    case RowRule::kEight: return 8 * width;
    case RowRule::kR12L: return 36 * width / 8;
    case RowRule::kNone: break;
  }
  return 0;
}

int VideoPackSampling(VideoPack code) { return Find(code).sampling; }

bool VideoPackIsRgb(VideoPack code) { return Find(code).rgb; }

int VideoPackBits(VideoPack code) { return Find(code).bits; }

bool VideoPackIsSemiPlanar(VideoPack code) { return (code & 0xFFFF) == (kVideoPackNV12 & 0xFFFF); }
