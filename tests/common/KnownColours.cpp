#include "KnownColours.h"

#include <algorithm>
#include <cmath>

namespace {

struct LumaWeights {
  double kr, kb;
};

LumaWeights WeightsOf(KnownMatrix matrix) {
  return matrix == KnownMatrix::kBt709 ? LumaWeights{0.2126, 0.0722} : LumaWeights{0.299, 0.114};
}

}  // namespace

uint8_t KnownRgbCode(double level, bool narrow) {
  return uint8_t(std::lround(narrow ? 16 + 219 * level : 255 * level));
}

KnownYcc KnownYccOf(const KnownColour& colour, KnownMatrix matrix, bool narrow) {
  const LumaWeights w = WeightsOf(matrix);
  const double y = w.kr * colour.r + (1 - w.kr - w.kb) * colour.g + w.kb * colour.b;
  const double cb = (colour.b - y) / (2 * (1 - w.kb));
  const double cr = (colour.r - y) / (2 * (1 - w.kr));
  if (narrow) return {16 + 219 * y, 128 + 224 * cb, 128 + 224 * cr};
  return {255 * y, 128 + 255 * cb, 128 + 255 * cr};
}

int KnownCode(double value8, int bits) {
  const double scaled = bits > 8 ? value8 * 16 : value8;
  return int(std::clamp(std::round(scaled), 0.0, double((1 << bits) - 1)));
}
