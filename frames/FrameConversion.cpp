#include "frames/FrameConversion.h"

#include "frames/VideoFormat.h"

namespace {

unsigned MatrixStandard(int colorimetry) {
  switch (colorimetry) {
    case 2:
      return 1;
    case 3:
    case 5:
    case 6:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

unsigned ConversionModeCode(int colorimetry, int sourceRange, int targetRange) {
  return 4 * MatrixStandard(colorimetry) + 2 * unsigned(IsNarrowRange(sourceRange)) +
         unsigned(IsNarrowRange(targetRange));
}
