// The Y'CbCr of R'G'B' colours by the published matrix formulas (ITU-R BT.709 and BT.601), worked
// out from the luma weights alone: the oracle of every RGB-to-YCbCr conversion the tests hold.
//   E'Y = Kr E'R + (1 - Kr - Kb) E'G + Kb E'B
//   E'Cb = (E'B - E'Y) / (2 (1 - Kb)),  E'Cr = (E'R - E'Y) / (2 (1 - Kr))
// quantised at 8 bits: narrow range Y = 16 + 219 E'Y, C = 128 + 224 E'C; full range Y = 255 E'Y,
// C = 128 + 255 E'C.
#pragma once

#include <cstdint>

// A colour of the R'G'B' cube: each component 0 or 1 for black, white and the primaries.
struct KnownColour {
  const char* name;
  double r, g, b;
};

// Black, white, red, green, blue.
inline constexpr KnownColour kKnownColours[] = {
    {"black", 0, 0, 0}, {"white", 1, 1, 1}, {"red", 1, 0, 0}, {"green", 0, 1, 0}, {"blue", 0, 0, 1}};

enum class KnownMatrix { kBt709, kBt601 };

// A component's 8-bit code: full range 255 E', narrow 16 + 219 E', rounded.
uint8_t KnownRgbCode(double level, bool narrow);

// The unrounded 8-bit Y, Cb, Cr of the colour.
struct KnownYcc {
  double y, cb, cr;
};
KnownYcc KnownYccOf(const KnownColour& colour, KnownMatrix matrix, bool narrow);

// The code at `bits` (8, or 12 holding 8-bit codes times 16, the planar picture's rule for 8-bit
// sources): rounded half away from zero and clipped to the code range.
int KnownCode(double value8, int bits);
